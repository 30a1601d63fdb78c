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
    // A box like showMessage()'s for one of a run of messages that may have no end: the windows
    // behind it take no input while it is up, but a request to close them still reaches them,
    // and closeStoppableMessages() ends it as if it were dismissed.
    virtual void showStoppableMessage(const QString& text) = 0;
    // Ends every box of showStoppableMessage() that is up.
    virtual void closeStoppableMessages() = 0;
    virtual void beep() = 0;
    // The busy cursor stacks: each push is undone by one pop.
    virtual void pushBusyCursor() = 0;
    virtual void popCursor() = 0;
};

}  // namespace platform
