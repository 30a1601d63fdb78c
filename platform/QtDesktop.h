#pragma once

#include <QPointer>
#include <vector>

#include "platform/Desktop.h"

class QMessageBox;

namespace platform {

// Real modal Qt dialogs and message boxes, captioned with the application title and centred
// on the screen.
class QtDesktop : public Desktop {
public:
    explicit QtDesktop(QString title);

    std::optional<QString> chooseFile(const FileDialogSettings& settings) override;
    void showMessage(const QString& text) override;
    void showError(const QString& text) override;
    void showStoppableMessage(const QString& text) override;
    void closeStoppableMessages() override;
    void beep() override;
    void pushBusyCursor() override;
    void popCursor() override;

private:
    QString title_;
    // The boxes of showStoppableMessage() that are up, the latest last.
    std::vector<QPointer<QMessageBox>> stoppable_;
};

}  // namespace platform
