#pragma once

#include <gtest/gtest.h>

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
class FormFixture : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        form = std::make_unique<TForm1>(desktop);
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }

    QString journalPath(const QString& name) const { return dir.filePath(name); }

    QString writeJournal(const QString& name, std::string_view bytes) const {
        const QString path = journalPath(name);
        WriteFile(path, bytes);
        return path;
    }

    // Opens `path` through the Open command, answering the dialog with it.
    // Waits for the open to end, as a user waits for "Finished".
    void open(const QString& path) {
        desktop.fileAnswers.push_back(path);
        form->btnOpenClick();
        ASSERT_TRUE(Eventually([&] { return !form->IsOpening(); }, "the open to end",
                               std::chrono::seconds(60)));
    }

    bool searchEnabled() const { return form->Label1->isEnabled() && form->Edit1->isEnabled(); }

    QTemporaryDir dir;
    ScriptedDesktop desktop;
    std::unique_ptr<TForm1> form;
};
