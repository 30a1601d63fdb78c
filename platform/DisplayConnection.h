#pragma once

#include <QString>
#include <QStringList>

namespace platform {

// Why the window system cannot be reached, or an empty string when it can, or when the window
// system is one this cannot check. Asked before the application object is made: without a
// display Qt aborts the process, which leaves a core dump where a message and an exit status
// belong. `arguments` are the program's own, where -platform may name the window system.
QString WhyNoDisplay(const QStringList& arguments);

}  // namespace platform
