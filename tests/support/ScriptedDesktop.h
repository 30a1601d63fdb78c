#pragma once

#include <QStringList>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "platform/Desktop.h"

// Answers the window's dialogs from a script and records everything it was told.
class ScriptedDesktop : public platform::Desktop {
public:
    // Answers for the coming file dialogs, in order: a path, or nothing for Cancel.
    std::deque<std::optional<QString>> fileAnswers;
    // Called as each message box is shown, before it is dismissed.
    std::function<void(const QString&)> onMessage;

    std::vector<platform::FileDialogSettings> dialogsShown;
    QStringList messages;
    QStringList errors;
    // Whether the busy cursor was up when each message was shown.
    std::vector<bool> busyAtMessage;
    int beeps = 0;
    // How often the window asked for the stoppable boxes up to be closed.
    int stoppableClosings = 0;
    int cursorDepth = 0;

    std::optional<QString> chooseFile(const platform::FileDialogSettings& settings) override;
    void showMessage(const QString& text) override;
    void showError(const QString& text) override;
    // Recorded with the other messages, in `messages`.
    void showStoppableMessage(const QString& text) override;
    void closeStoppableMessages() override { ++stoppableClosings; }
    void beep() override { ++beeps; }
    void pushBusyCursor() override { ++cursorDepth; }
    void popCursor() override { --cursorDepth; }
};
