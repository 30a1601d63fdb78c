#pragma once

#include <QString>
#include <optional>

namespace platform {

struct FileDialogSettings {
    enum class Purpose { Open, Save };
    Purpose purpose = Purpose::Open;
    // In the "Description|*.ext" form.
    QString filter;
    QString defaultSuffix;
    QString initialDir;
    QString fileName;
};

// Everything the window asks of the person in front of it: file dialogs, message boxes, the
// beep and the busy cursor. The program shows real modal dialogs; a test scripts the answers
// and reads what was said.
class Desktop {
public:
    virtual ~Desktop() = default;

    // The chosen path, or nothing when the dialog is cancelled.
    virtual std::optional<QString> chooseFile(const FileDialogSettings& settings) = 0;
    // A modal box with the text, no icon and an OK button.
    virtual void showMessage(const QString& text) = 0;
    // A modal box with an error icon and an OK button.
    virtual void showError(const QString& text) = 0;
    virtual void beep() = 0;
    // The busy cursor stacks: each push is undone by one pop.
    virtual void pushBusyCursor() = 0;
    virtual void popCursor() = 0;
};

}  // namespace platform
