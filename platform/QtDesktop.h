#pragma once

#include "platform/Desktop.h"

namespace platform {

// Real modal Qt dialogs and message boxes, captioned with the application title and centred
// on the screen.
class QtDesktop : public Desktop {
public:
    explicit QtDesktop(QString title);

    std::optional<QString> chooseFile(const FileDialogSettings& settings) override;
    void showMessage(const QString& text) override;
    void showError(const QString& text) override;
    void beep() override;
    void pushBusyCursor() override;
    void popCursor() override;

private:
    QString title_;
};

}  // namespace platform
