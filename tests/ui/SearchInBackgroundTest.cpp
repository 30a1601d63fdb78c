// The search runs beside the window: what the window does while it runs, and what is left when
// it is cancelled.

#include <QProgressBar>
#include <QPushButton>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <ostream>
#include <thread>

#include <QFile>

#include "FormFixture.h"
#include "HeldJob.h"
#include "ui/JournalSearching.h"
#include "ui/RtfFileSaver.h"

namespace {

// What a search may change.
struct SearchState {
    std::int64_t foundPos;
    std::int64_t selectionStart;
    std::int64_t selectionLength;
    std::int64_t caret;
    QString term;
    bool viewerFocused;
    int beeps;

    // Compares every member, so a field added above joins the cancel check by itself; PrintTo has
    // to be extended by hand.
    bool operator==(const SearchState&) const = default;
    friend void PrintTo(const SearchState& s, std::ostream* os) {
        *os << "FoundPos " << s.foundPos << ", selection " << s.selectionStart << "+"
            << s.selectionLength << ", caret " << s.caret << ", term \"" << s.term.toStdString()
            << "\", focus on the " << (s.viewerFocused ? "viewer" : "field") << ", " << s.beeps
            << " beeps";
    }
};

enum class Key { Enter, F3, ShiftF3 };
// The two moments at which Escape can arrive: with the search still working, and with its thread
// done but the result not yet taken up by the window.
enum class Gap { WhileItSearches, ItsThreadEndedBeforeTheWindowHeard };

struct CancelCase {
    const char* name;
    Key key;
    Gap gap;
    // FoundPos when the same key is pressed again after the cancel.
    std::int64_t foundAfter;

    friend void PrintTo(const CancelCase& row, std::ostream* os) { *os << row.name; }
};

class SearchBesideTheWindow : public FormFixture {
protected:
    // "one two one two one", with the middle "one" found by Enter and F3.
    void SetUp() override {
        FormFixture::SetUp();
        ASSERT_TRUE(open(writeJournal("j.dat", JournalBytes(u"one two one two one"))));
        form->Edit1->setText(QStringLiteral("one"));
        QTest::keyClick(form->Edit1, Qt::Key_Return);
        ASSERT_TRUE(searchEnded());
        QTest::keyClick(form->RE1, Qt::Key_F3);
        ASSERT_TRUE(searchEnded());
        // "one two " is 8 characters, so the search stands on the middle match with one more on
        // either side. A key that took effect would move FoundPos from 8: F3 to 16, Shift+F3 or
        // Enter to 0.
        ASSERT_EQ(form->FoundPos, 8);
        // Opening the journal leaves a message of its own; with the lists cleared here, the later
        // checks see what the test itself caused.
        desktop.messages.clear();
        desktop.dialogsShown.clear();
    }

    void press(Key key) {
        if (key == Key::Enter) {
            QTest::keyClick(form->Edit1, Qt::Key_Return);
        } else {
            QTest::keyClick(form->RE1, Qt::Key_F3,
                            key == Key::ShiftF3 ? Qt::ShiftModifier : Qt::NoModifier);
        }
    }

    SearchState state() const {
        return {form->FoundPos,
                form->RE1->selectionStart(),
                form->RE1->selectionLength(),
                form->RE1->caretPosition(),
                form->Edit1->text(),
                form->RE1->hasFocus(),
                desktop.beeps};
    }
};

class CancelledSearch : public SearchBesideTheWindow,
                        public testing::WithParamInterface<CancelCase> {};

TEST_P(CancelledSearch, ChangesNothing) {
    const CancelCase& row = GetParam();
    if (row.key == Key::Enter) {
        // The set-up leaves the focus on the viewer, which is also where a match puts it. Moving
        // it to the field first lets the comparison catch a cancelled Enter that still shifts the
        // focus.
        form->Edit1->setFocus();
        ASSERT_TRUE(Eventually([&] { return form->Edit1->hasFocus(); }, "focus on the field"));
    }
    const SearchState before = state();
    {
        // Has to exist before the key is pressed to catch the search, and its scope ends before
        // the second press, so that the later search is not held.
        std::optional<HeldSearch> held;
        if (row.gap == Gap::WhileItSearches) {
            held.emplace();
        }
        press(row.key);
        ASSERT_TRUE(form->IsSearching());
        if (held) {
            ASSERT_TRUE(Eventually([&] { return held->reached(); }, "the search to be held"));
        } else {
            // Here the answer is already worked out when Escape comes, so the cancel has to
            // discard a finished result instead of stopping work.
            ASSERT_TRUE(SearchThreadEnds(*form));
        }
        QTest::keyClick(form->windowHandle(), Qt::Key_Escape);
        if (held) {
            // Resumed only after Escape, so the search cannot finish ahead of the cancel.
            held->resume();
        }
        ASSERT_TRUE(searchEnded());
    }

    EXPECT_EQ(state(), before);
    EXPECT_TRUE(desktop.messages.isEmpty());
    // The depth is 1 while a search runs; a cancel has to bring it back down just as a normal end
    // does.
    EXPECT_EQ(desktop.cursorDepth, 0);
    EXPECT_TRUE(form->btnOpen->isEnabled());
    EXPECT_TRUE(form->btnSave->isEnabled());
    EXPECT_TRUE(searchEnabled());
    EXPECT_FALSE(form->ProgressBar1->isVisible());

    // The window answers the next search at once, by the same rules.
    press(row.key);
    ASSERT_TRUE(searchEnded());
    // The repeat shows that the position survived: F3 from 8 goes on to 16. Had the cancel put
    // FoundPos back to 0, F3 would look from 3 and stop at 8.
    EXPECT_EQ(form->FoundPos, row.foundAfter);
    EXPECT_EQ(desktop.beeps, 0);
}

// Each key meets both gaps. The names become part of the test names, so they must be unique and
// hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Keys, CancelledSearch,
    testing::Values(CancelCase{"EnterWhileItSearches", Key::Enter, Gap::WhileItSearches, 0},
                    CancelCase{"F3WhileItSearches", Key::F3, Gap::WhileItSearches, 16},
                    CancelCase{"ShiftF3WhileItSearches", Key::ShiftF3, Gap::WhileItSearches, 0},
                    CancelCase{"EnterEndedBeforeTheWindowHeard", Key::Enter,
                               Gap::ItsThreadEndedBeforeTheWindowHeard, 0},
                    CancelCase{"F3EndedBeforeTheWindowHeard", Key::F3,
                               Gap::ItsThreadEndedBeforeTheWindowHeard, 16},
                    CancelCase{"ShiftF3EndedBeforeTheWindowHeard", Key::ShiftF3,
                               Gap::ItsThreadEndedBeforeTheWindowHeard, 0}),
    [](const testing::TestParamInfo<CancelCase>& row) { return std::string(row.param.name); });

// While a search runs, the other commands and a second search wait; the field takes keys.
TEST_F(SearchBesideTheWindow, OtherCommandsWaitWhileItRuns) {
    HeldSearch held;
    form->Edit1->setFocus();
    QTest::keyClick(form->Edit1, Qt::Key_Return);
    ASSERT_TRUE(Eventually([&] { return held.reached(); }, "the search to be held"));
    ASSERT_TRUE(form->IsSearching());

    EXPECT_FALSE(form->btnOpen->isEnabled());
    EXPECT_FALSE(form->btnSave->isEnabled());
    EXPECT_TRUE(form->Edit1->isEnabled()) << "the next term cannot be typed";
    EXPECT_TRUE(Eventually([&] { return form->ProgressBar1->isVisible(); },
                           "the progress to show while the search takes long"));
    EXPECT_EQ(desktop.cursorDepth, 1);

    QTest::keyClicks(form->Edit1, QStringLiteral(" two"));
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("one two"));
    QTest::keyClick(form->Edit1, Qt::Key_Return);
    QTest::keyClick(form->RE1, Qt::Key_F3);
    QTest::keyClick(form->RE1, Qt::Key_F3, Qt::ShiftModifier);
    QTest::keyClick(form.get(), Qt::Key_O, Qt::ControlModifier);
    QTest::keyClick(form.get(), Qt::Key_S, Qt::ControlModifier);
    // Called directly, past the disabled button and the file dialog, so the window itself has to
    // refuse the journal while the search runs.
    form->OpenJournal(writeJournal("other.dat", JournalBytes(u"another journal")));
    EXPECT_EQ(form->findChildren<ui::BackgroundJob*>().size(), 1) << "a second job started";
    EXPECT_TRUE(form->IsSearching());

    held.resume();
    ASSERT_TRUE(searchEnded());
    // The search for the term as it was when Enter was pressed, and nothing else.
    EXPECT_EQ(form->FoundPos, 0);
    // "one two" also occurs at 0, so FoundPos alone cannot tell which term was searched for; the
    // selected text can.
    EXPECT_EQ(form->RE1->selectedText(), "one");
    // Still the first journal: the call to open another was dropped, not put off until the search
    // ended.
    EXPECT_EQ(form->RE1->content(), "one two one two one");
    EXPECT_TRUE(desktop.dialogsShown.empty());
    EXPECT_TRUE(desktop.messages.isEmpty());
    EXPECT_EQ(desktop.beeps, 0);
    EXPECT_EQ(desktop.cursorDepth, 0);
    EXPECT_TRUE(form->btnOpen->isEnabled());
    EXPECT_FALSE(form->ProgressBar1->isVisible()) << "the progress goes with the search";
}

TEST_F(SearchBesideTheWindow, EmptyTermBeepsAtOnceWithNoSearch) {
    form->Edit1->setText(QStringLiteral("   "));
    QTest::keyClick(form->RE1, Qt::Key_F3);
    // Checked with no wait before it: a blank term is turned down within the key press itself.
    EXPECT_FALSE(form->IsSearching());
    EXPECT_EQ(desktop.beeps, 1);
    EXPECT_TRUE(Eventually([&] { return form->Edit1->hasFocus(); }, "focus on the field"));
}

// A text decoded on demand whose journal another program rewrites while a search reads it: the
// search ends as if cancelled, and the user hears of the loss alone.
class SearchOfALostText : public FormFixture {};

TEST_F(SearchOfALostText, EndsQuietlyAndTellsOfTheLoss) {
    const QString path = writeJournal("j.dat", JournalBytes(u"one two one two one"));
    form->TextKeeping = ui::JournalLoader::Keeping::OnDemand;
    ASSERT_TRUE(open(path));
    ASSERT_FALSE(form->RE1->journalText().whole()) << "decoded on demand";
    desktop.messages.clear();
    form->Edit1->setText(QStringLiteral("two"));
    {
        HeldSearch held;
        QTest::keyClick(form->Edit1, Qt::Key_Return);
        ASSERT_TRUE(Eventually([&] { return held.reached(); }, "the search to be held"));
        QFile file(path);
        // ReadWrite does not truncate, so the new bytes go over the old ones in the very file the
        // window reads from. Both texts have 19 characters, so the text's length does not give the
        // change away.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const std::string other = JournalBytes(u"six six six six six");
        ASSERT_EQ(file.write(other.data(), static_cast<qint64>(other.size())),
                  static_cast<qint64>(other.size()));
        // Closing flushes QFile's buffer, so the new bytes are in the file before the search goes
        // on.
        file.close();
        held.resume();
        ASSERT_TRUE(searchEnded());
    }
    EXPECT_TRUE(EventuallyEqual([&] { return desktop.messages; },
                                QStringList{ui::TextLostMessage()}, "the messages"));
    EXPECT_EQ(form->FoundPos, 0) << "a lost text is no miss";
    EXPECT_EQ(desktop.beeps, 0);
    EXPECT_EQ(form->RE1->textLength(), 0);
    EXPECT_FALSE(searchEnabled());
    EXPECT_EQ(desktop.cursorDepth, 0);
}

}  // namespace
