/*
 * Hands its kept settings to the desktop's dialog; an accepted path becomes the next showing's
 * file name, and cancelling changes nothing.
 */
#include "platform/FileDialog.h"

#include <utility>

namespace platform {

FileDialog::FileDialog(Desktop& desktop, FileDialogSettings settings)
    : desktop_(desktop), settings_(std::move(settings)) {}

bool FileDialog::execute() {
    std::optional<QString> chosen = desktop_.chooseFile(settings_);
    if (!chosen) {
        return false;
    }
    settings_.fileName = *chosen;
    return true;
}

}  // namespace platform
