#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace platform {

// File names on Linux are bytes, which need not be UTF-8. A path is carried in a QString with
// each byte that is not part of valid UTF-8 kept as the lone surrogate U+DC00 + byte, so that
// any name goes from the command line, a drop or a dialog to open() unchanged. (Qt's own
// conversion puts U+FFFD in their place, and the name is lost.)

// The path of the file system's bytes `path`.
QString FromNativePath(std::string_view path);
// The file system's bytes for `path`, as FromNativePath made it.
std::string NativePath(const QString& path);

// A path a file dialog chose, whose name the dialog may have decoded with losses: the path of
// the one file in its folder whose name decodes to the same text, when the chosen one does not
// exist as it stands; else `chosen`.
QString ExistingNativePath(const QString& chosen);

}  // namespace platform
