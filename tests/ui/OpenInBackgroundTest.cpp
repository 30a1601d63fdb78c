// The open runs beside the window: what the window does while a journal is being read, and
// what is left when the open is cancelled.

#include <QProgressBar>
#include <QPushButton>
#include <functional>
#include <ostream>

#include "FormFixture.h"

namespace {

// A journal whose scan stops at a "Cannot decode" message near its start and again near its
// end, so that a test can act while the open is under way.
std::string JournalWithTwoReports() {
    std::u16string text = u"Ё first\r\n";
    for (int line = 0; line < 2000; ++line) text += u"a line of the new journal\r\n";
    return JournalBytes(text + u"Ё last");
}

struct CancelCase {
    const char* name;
    // Run at the first message, while the scan waits for it to be dismissed.
    std::function<void(TForm1&)> cancel;

    friend void PrintTo(const CancelCase& row, std::ostream* os) { *os << row.name; }
};

class CancelledOpen : public FormFixture, public testing::WithParamInterface<CancelCase> {};

TEST_P(CancelledOpen, LeavesThePreviousJournalAsAFailedOpenWould) {
    open(writeJournal("old.dat", JournalBytes(u"the old journal")));
    desktop.messages.clear();
    form->Edit1->setText(QStringLiteral("term"));

    bool commandsDisabled = false;
    int shown = 0;
    desktop.onMessage = [&](const QString&) {
        if (++shown > 1) return;
        commandsDisabled = !form->btnOpen->isEnabled() && !form->btnSave->isEnabled() &&
                           !form->btnExit->isEnabled() && !form->Edit1->isEnabled();
        GetParam().cancel(*form);
    };
    desktop.fileAnswers.push_back(writeJournal("new.dat", JournalWithTwoReports()));
    form->btnOpenClick();
    ASSERT_TRUE(Eventually([&] { return !form->IsOpening(); }, "the open to end"));

    EXPECT_TRUE(commandsDisabled) << "a command could be started while the journal opened";
    EXPECT_EQ(desktop.messages, QStringList{"Cannot decode 1"}) << "no more boxes, no Finished";
    EXPECT_TRUE(form->RE1->content() == "the old journal") << "the new journal is shown";
    EXPECT_EQ(desktop.cursorDepth, 0);
    EXPECT_TRUE(form->btnOpen->isEnabled());
    EXPECT_TRUE(form->btnSave->isEnabled());
    EXPECT_TRUE(searchEnabled()) << "the search stays as it was before the open";
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("term"));
}

INSTANTIATE_TEST_SUITE_P(
    Open, CancelledOpen,
    testing::Values(CancelCase{"Esc",
                               [](TForm1& form) {
                                   QTest::keyClick(form.windowHandle(), Qt::Key_Escape);
                               }},
                    CancelCase{"CancelOpen", [](TForm1& form) { form.CancelOpen(); }}),
    [](const testing::TestParamInfo<CancelCase>& row) { return std::string(row.param.name); });

TEST_F(FormFixture, EscWithNoOpenUnderWayChangesNothing) {
    open(writeJournal("j.dat", JournalBytes(u"text")));
    desktop.messages.clear();
    QTest::keyClick(form->windowHandle(), Qt::Key_Escape);
    EXPECT_EQ(form->RE1->content(), "text");
    EXPECT_TRUE(desktop.messages.isEmpty());
}

TEST_F(FormFixture, ProgressShowsWhileAnOpenTakesLong) {
    EXPECT_FALSE(form->ProgressBar1->isVisible());
    bool progressShown = false;
    int shown = 0;
    desktop.onMessage = [&](const QString&) {
        if (++shown == 1) {
            // The scan waits for this box: the window goes on, and shows how far it has come.
            progressShown =
                Eventually([&] { return form->ProgressBar1->isVisible(); }, "the progress to show");
        }
    };
    open(writeJournal("new.dat", JournalWithTwoReports()));
    EXPECT_TRUE(progressShown);
    EXPECT_FALSE(form->ProgressBar1->isVisible()) << "the progress goes with the open";
    EXPECT_EQ(desktop.messages, QStringList({"Cannot decode 1", "Cannot decode 1", "Finished"}));
}

TEST_F(FormFixture, ClosingTheWindowDuringAnOpenStopsIt) {
    desktop.onMessage = [&](const QString&) { form->close(); };
    desktop.fileAnswers.push_back(writeJournal("new.dat", JournalWithTwoReports()));
    form->btnOpenClick();
    ASSERT_TRUE(Eventually([&] { return !form->IsOpening(); }, "the open to end"));
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(desktop.messages, QStringList{"Cannot decode 1"});
    EXPECT_EQ(desktop.cursorDepth, 0);
    form.reset();
}

TEST_F(FormFixture, WindowGoneDuringAnOpenWaitsForTheScan) {
    // The scan waits at its first box when the window goes: nothing is left running.
    desktop.onMessage = [&](const QString&) {};
    desktop.fileAnswers.push_back(writeJournal("new.dat", JournalWithTwoReports()));
    form->btnOpenClick();
    ASSERT_TRUE(form->IsOpening());
    form.reset();
    SUCCEED();
}

}  // namespace
