#pragma once

#include <QString>

namespace platform {

// The title that captions every message box: the program file's name without its folder and
// without everything from its first "." on, every letter but the first in lower case.
QString ApplicationTitleFromProgramPath(const QString& programPath);

}  // namespace platform
