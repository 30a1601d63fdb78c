// The open runs beside the window: what the window does while a journal is being read, and
// what is left when the open is cancelled.

#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <thread>

#include "FormFixture.h"
#include "HeldJob.h"
#include "ui/JournalOpening.h"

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
    ASSERT_TRUE(open(writeJournal("old.dat", JournalBytes(u"the old journal"))));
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

class OpenBesideTheWindow : public FormFixture {};

TEST_F(OpenBesideTheWindow, EscWithNoOpenUnderWayChangesNothing) {
    ASSERT_TRUE(open(writeJournal("j.dat", JournalBytes(u"text"))));
    desktop.messages.clear();
    QTest::keyClick(form->windowHandle(), Qt::Key_Escape);
    EXPECT_EQ(form->RE1->content(), "text");
    EXPECT_TRUE(desktop.messages.isEmpty());
}

TEST_F(OpenBesideTheWindow, ProgressShowsWhileAnOpenTakesLong) {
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
    ASSERT_TRUE(open(writeJournal("new.dat", JournalWithTwoReports())));
    EXPECT_TRUE(progressShown);
    EXPECT_FALSE(form->ProgressBar1->isVisible()) << "the progress goes with the open";
    EXPECT_EQ(desktop.messages, QStringList({"Cannot decode 1", "Cannot decode 1", "Finished"}));
}

TEST_F(OpenBesideTheWindow, ClosingTheWindowDuringAnOpenStopsIt) {
    desktop.onMessage = [&](const QString&) { form->close(); };
    desktop.fileAnswers.push_back(writeJournal("new.dat", JournalWithTwoReports()));
    form->btnOpenClick();
    ASSERT_TRUE(Eventually([&] { return !form->IsOpening(); }, "the open to end"));
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(desktop.messages, QStringList{"Cannot decode 1"});
    EXPECT_EQ(desktop.cursorDepth, 0);
    form.reset();
}

TEST_F(OpenBesideTheWindow, WindowGoneDuringAnOpenWaitsForTheScan) {
    // The scan waits at its first box when the window goes: nothing is left running, and the
    // journal's file is closed.
    const QString journal = writeJournal("new.dat", JournalWithTwoReports());
    desktop.fileAnswers.push_back(journal);
    form->btnOpenClick();
    ASSERT_TRUE(form->IsOpening());
    ASSERT_TRUE(OpenInThisProcess(journal));
    form.reset();
    EXPECT_FALSE(OpenInThisProcess(journal));
}

// A journal of `pieces` MiB and a little more, with a "Cannot decode" on its first line and
// another on its last, written a piece at a time so that the test never holds it whole.
QString WriteBigJournal(const QString& path, int pieces) {
    std::u16string line = u"a line of the big journal\r\n";
    std::u16string text;
    while (text.size() + line.size() <= (std::size_t{1} << 19)) text += line;
    const std::string piece = JournalBytes(text);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
    const auto put = [&file](const std::string& bytes) {
        return file.write(bytes.data(), static_cast<qint64>(bytes.size())) ==
               static_cast<qint64>(bytes.size());
    };
    bool written = put(JournalBytes(u"Ё first\r\n"));
    for (int i = 0; i < pieces && written; ++i) written = put(piece);
    written = written && put(JournalBytes(u"Ё last"));
    return written ? path : QString();
}

// Esc between the boxes of a big journal, while its scan is at one of its 16 MiB steps: the
// scan stops at that step instead of reading the rest, and the window keeps what it showed.
TEST_F(OpenBesideTheWindow, EscAtAStepOfABigScanStopsItThere) {
    ASSERT_TRUE(open(writeJournal("old.dat", JournalBytes(u"the old journal"))));
    form->Edit1->setText(QStringLiteral("old"));
    form->CheckString();
    ASSERT_TRUE(searchEnded());
    ASSERT_EQ(form->FoundPos, 4);
    desktop.messages.clear();
    const QString title = form->windowTitle();
    const QString described = form->RE1->accessibleDescription();
    // 64 MiB: steps at 16, 32 and 48 MiB before the box at the end.
    const QString big = WriteBigJournal(journalPath("big.dat"), 64);
    ASSERT_FALSE(big.isEmpty());

    HeldOpenStep held;
    form->OpenJournal(big);
    const bool reached = Eventually([&] { return held.reached(); }, "the scan's first step",
                                    std::chrono::seconds(60));
    QTest::keyClick(form->windowHandle(), Qt::Key_Escape);
    held.resume();
    ASSERT_TRUE(reached);
    ASSERT_TRUE(Eventually([&] { return !form->IsOpening(); }, "the open to end",
                           std::chrono::seconds(60)));

    EXPECT_EQ(held.times(), 1) << "the scan went on past the step where Esc came";
    EXPECT_EQ(desktop.messages, QStringList{"Cannot decode 1"}) << "only the box before Esc";
    EXPECT_TRUE(form->RE1->content() == "the old journal") << "the big journal is shown";
    EXPECT_EQ(form->windowTitle(), title);
    EXPECT_EQ(form->RE1->accessibleDescription(), described);
    EXPECT_EQ(described, QStringLiteral("old.dat"));
    EXPECT_EQ(form->FoundPos, 4);
    EXPECT_EQ(desktop.cursorDepth, 0);
    EXPECT_TRUE(form->btnOpen->isEnabled());
    EXPECT_TRUE(searchEnabled());
}

// Waits, without letting the window's thread take any event, until the open's thread stands
// at `stage`: what the window hears of it is still in its queue then.
bool OpenReaches(TForm1& form, ui::JournalOpening::Stage stage) {
    const auto* opening = form.findChild<ui::JournalOpening*>();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (opening != nullptr && opening->stage() != stage) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return opening != nullptr;
}

// A cancel wins until the window has taken the open's result, wherever the open's thread is.
struct GapCase {
    const char* name;
    std::string (*journal)();
    ui::JournalOpening::Stage stage;

    friend void PrintTo(const GapCase& row, std::ostream* os) { *os << row.name; }
};

class CancelInTheGap : public FormFixture, public testing::WithParamInterface<GapCase> {};

TEST_P(CancelInTheGap, ShowsNothingMoreAndKeepsThePreviousJournal) {
    ASSERT_TRUE(open(writeJournal("old.dat", JournalBytes(u"the old journal"))));
    desktop.messages.clear();

    form->OpenJournal(writeJournal("new.dat", GetParam().journal()));
    ASSERT_TRUE(OpenReaches(*form, GetParam().stage));
    form->CancelOpen();
    ASSERT_TRUE(Eventually([&] { return !form->IsOpening(); }, "the open to end"));

    EXPECT_EQ(desktop.messages, QStringList{}) << "a box or Finished after the cancel";
    EXPECT_TRUE(form->RE1->content() == "the old journal") << "the new journal is shown";
    EXPECT_TRUE(form->btnOpen->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(
    Open, CancelInTheGap,
    testing::Values(GapCase{"ScanEndedBeforeTheWindowHeard",
                            [] { return JournalBytes(u"the new journal"); },
                            ui::JournalOpening::Stage::Ended},
                    GapCase{"BoxAskedForBeforeTheWindowShowedIt", JournalWithTwoReports,
                            ui::JournalOpening::Stage::WaitingForMessage}),
    [](const testing::TestParamInfo<GapCase>& row) { return std::string(row.param.name); });

}  // namespace
