#pragma once

#include <QString>

#include "platform/Desktop.h"

namespace platform {

// A file dialog that keeps its settings between showings, like a form's dialog component.
class FileDialog {
public:
    FileDialog(Desktop& desktop, FileDialogSettings settings);

    // Shows the dialog; true when the user accepted, with fileName() then the chosen path.
    bool execute();

    const QString& fileName() const { return settings_.fileName; }
    void setFileName(const QString& fileName) { settings_.fileName = fileName; }
    const QString& initialDir() const { return settings_.initialDir; }
    void setInitialDir(const QString& dir) { settings_.initialDir = dir; }

private:
    Desktop& desktop_;
    FileDialogSettings settings_;
};

}  // namespace platform
