#pragma once

#include <QIcon>

namespace platform {

// The id the desktop entry, the icon and the AppStream metainfo share.
inline constexpr char kApplicationId[] = "io.github.quillmere.Quillmere";

// The icon of the installed theme by the application's id, or the copy built into the program
// when no theme has it (a build run in place, a desktop without the icon).
QIcon ApplicationIcon();

// Names the running program as its desktop entry does, so that task bars and docks tie its
// windows to the launcher and show the launcher's icon, and gives every window that icon.
// Sets the application's name and version too.
void IdentifyApplication();

}  // namespace platform
