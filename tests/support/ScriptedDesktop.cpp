/*
 * Each file dialog takes the next scripted answer, and an unscripted one throws instead of waiting
 * for a user. Messages are recorded before the test's callback runs, so the callback finds its own
 * message already listed.
 */
#include "support/ScriptedDesktop.h"

#include <stdexcept>

std::optional<QString> ScriptedDesktop::chooseFile(const platform::FileDialogSettings& settings) {
    dialogsShown.push_back(settings);
    if (fileAnswers.empty()) {
        throw std::logic_error("a file dialog was shown that the test did not script");
    }
    std::optional<QString> answer = fileAnswers.front();
    fileAnswers.pop_front();
    return answer;
}

void ScriptedDesktop::showMessage(const QString& text) {
    messages << text;
    busyAtMessage.push_back(cursorDepth > 0);
    if (onMessage) {
        onMessage(text);
    }
}

void ScriptedDesktop::showError(const QString& text) {
    errors << text;
}

void ScriptedDesktop::showStoppableMessage(const QString& text) {
    showMessage(text);
}
