#pragma once

#include <gtest/gtest.h>

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "support/Eventually.h"
#include "support/JournalFiles.h"
#include "support/ScriptedDesktop.h"
#include "ui/TForm1.h"
#include "viewer/JournalViewer.h"

// A shown, active main window over a scripted desktop, with a folder for journals.
// A main window over `desktop`, shown and active as the user meets it.
inline testing::AssertionResult ShowActiveForm(std::unique_ptr<TForm1>& form,
                                               platform::Desktop& desktop) {
    form = std::make_unique<TForm1>(desktop);
    form->show();
    form->activateWindow();
    return QTest::qWaitForWindowActive(form.get())
               ? testing::AssertionSuccess()
               : testing::AssertionFailure() << "the window never became active";
}

// Counts the events of one type an object receives.
struct EventCounter : QObject {
    explicit EventCounter(QEvent::Type counted) : type(counted) {}
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == type ? 1 : 0;
        return false;
    }
    QEvent::Type type;
    int count = 0;
};

class FormFixture : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(ShowActiveForm(form, desktop));
    }

    QString journalPath(const QString& name) const { return dir.filePath(name); }

    QString writeJournal(const QString& name, std::string_view bytes) const {
        const QString path = journalPath(name);
        WriteFile(path, bytes);
        return path;
    }

    // Opens `path` through the Open command, answering the dialog with it.
    // Waits for the open to end, as a user waits for "Finished"; fails when it never does.
    [[nodiscard]] testing::AssertionResult open(const QString& path) {
        desktop.fileAnswers.push_back(path);
        form->btnOpenClick();
        return Eventually([&] { return !form->IsOpening(); }, "the open to end",
                          std::chrono::seconds(60));
    }

    // Waits for the search a key may have started to end, as a user waits for the match.
    [[nodiscard]] testing::AssertionResult searchEnded() {
        return Eventually([&] { return !form->IsSearching(); }, "the search to end",
                          std::chrono::seconds(60));
    }

    bool searchEnabled() const { return form->Label1->isEnabled() && form->Edit1->isEnabled(); }

    QTemporaryDir dir;
    ScriptedDesktop desktop;
    std::unique_ptr<TForm1> form;
};
