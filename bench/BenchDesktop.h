#pragma once

#include <QEvent>
#include <QObject>
#include <QString>
#include <QStringList>
#include <deque>
#include <optional>

#include "platform/Desktop.h"

namespace bench {

// Answers the window's file dialogs from a list and keeps what it was told; a dialog nobody
// answered is cancelled.
class BenchDesktop : public platform::Desktop {
public:
    std::deque<QString> fileAnswers;
    QStringList messages;

    std::optional<QString> chooseFile(const platform::FileDialogSettings&) override {
        if (fileAnswers.empty()) {
            return std::nullopt;
        }
        QString answer = fileAnswers.front();
        fileAnswers.pop_front();
        return answer;
    }
    // Counts the "Cannot decode" boxes rather than keeping them: a real desktop keeps none,
    // and a big journal raises thousands, which would show in the memory measured.
    int undecodable = 0;
    void showMessage(const QString& text) override {
        if (text.startsWith(QLatin1String("Cannot decode "))) {
            ++undecodable;
        } else {
            messages << text;
        }
    }
    void showError(const QString& text) override { messages << text; }
    void showStoppableMessage(const QString& text) override { showMessage(text); }
    void closeStoppableMessages() override {}
    void beep() override {}
    void pushBusyCursor() override {}
    void popCursor() override {}
};

// Counts the paints a widget gets, so that a timing can show it included one.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace bench
