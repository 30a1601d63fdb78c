// What the command bar tells of the last search, and the matches tinted in the viewer.

#include <QAccessible>
#include <QLabel>
#include <QWidget>
#include <string>
#include <vector>

#include "FormFixture.h"
#include "HeldJob.h"
#include "support/Eventually.h"
#include "ui/JournalSearching.h"
#include "ui/MatchStatus.h"

namespace {

using MatchStatusBar = FormFixture;

struct Key {
    bool inField;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
};
const Key kEnter{true, Qt::Key_Return};
const Key kF3{false, Qt::Key_F3};
const Key kShiftF3{false, Qt::Key_F3, Qt::ShiftModifier};

// Whether the bar tells `text` in its place of "F3: find next" (empty: the hint itself).
testing::AssertionResult BarTells(TForm1& form, const QString& text) {
    const bool shown = text.isEmpty() ? form.Label2->isVisible() && !form.MatchLabel->isVisible()
                                      : form.MatchLabel->isVisible() && !form.Label2->isVisible();
    if (shown && form.MatchLabel->text() == text) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure()
           << "the bar tells '" << form.MatchLabel->text().toStdString() << "' ("
           << (form.MatchLabel->isVisible() ? "shown" : "hidden") << "), hint "
           << (form.Label2->isVisible() ? "shown" : "hidden");
}

std::u16string Repeated(const std::u16string& piece, int times) {
    std::u16string text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

TEST_F(MatchStatusBar, TellsTheMatchsPlaceAmongAllOrThatNoneWasFound) {
    struct Case {
        const char* what;
        std::u16string text;
        const char16_t* term;
        std::vector<Key> keys;
        QString told;
    };
    const Case cases[] = {
        {"Enter", u"Журнал, журнал\r\nи ЖУРНАЛ", u"журнал", {kEnter}, "Match 1 of 3"},
        {"Enter, F3", u"Журнал, журнал\r\nи ЖУРНАЛ", u"журнал", {kEnter, kF3}, "Match 2 of 3"},
        {"back with Shift+F3",
         u"Журнал, журнал\r\nи ЖУРНАЛ",
         u"журнал",
         {kEnter, kF3, kF3, kShiftF3},
         "Match 2 of 3"},
        {"a miss", u"Журнал", u"log", {kEnter}, "Not found"},
        {"F3 past the last", u"one two", u"one", {kEnter, kF3}, "Not found"},
        {"a term the code page lacks", u"Журнал", u"日本", {kEnter}, "Not found"},
        {"thousands grouped", Repeated(u"ab ", 1234), u"AB", {kEnter, kF3}, "Match 2 of 1,234"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(open(writeJournal("j.dat", JournalBytes(c.text))));
        EXPECT_TRUE(BarTells(*form, {})) << "a new journal starts with the hint";
        form->Edit1->setText(QString::fromStdU16String(c.term));
        for (const Key& key : c.keys) {
            QTest::keyClick(key.inField ? static_cast<QWidget*>(form->Edit1) : form->RE1, key.key,
                            key.modifiers);
            ASSERT_TRUE(searchEnded());
        }
        EXPECT_TRUE(Eventually([&] { return BarTells(*form, c.told); }, "the count"))
            << BarTells(*form, c.told).message();
    }
}

TEST_F(MatchStatusBar, TheViewerTintsTheLastSearchedTermUntilAnotherJournalOpens) {
    ASSERT_TRUE(open(writeJournal("j.dat", JournalBytes(u"Журнал и журнал"))));
    form->Edit1->setText(QStringLiteral(u"ЖУРНАЛ"));
    QTest::keyClick(form->Edit1, Qt::Key_Return);
    ASSERT_TRUE(searchEnded());
    EXPECT_EQ(form->RE1->matchTerm(), Cp1251(u"ЖУРНАЛ"));

    ASSERT_TRUE(open(writeJournal("other.dat", JournalBytes(u"журнал"))));
    EXPECT_EQ(form->RE1->matchTerm(), "");
}

// Esc on a search changes nothing, the bar's status included.
TEST_F(MatchStatusBar, ACancelledSearchLeavesWhatTheBarTold) {
    ASSERT_TRUE(open(writeJournal("j.dat", JournalBytes(u"one one one"))));
    form->Edit1->setText(QStringLiteral("one"));
    QTest::keyClick(form->Edit1, Qt::Key_Return);
    ASSERT_TRUE(searchEnded());
    ASSERT_TRUE(Eventually([&] { return BarTells(*form, "Match 1 of 3"); }, "the count"));

    {
        HeldSearch held;
        QTest::keyClick(form->RE1, Qt::Key_F3);
        ASSERT_TRUE(Eventually([&] { return held.reached(); }, "the search to be held"));
        QTest::keyClick(form->RE1, Qt::Key_Escape);
    }
    ASSERT_TRUE(searchEnded());
    EXPECT_EQ(form->MatchLabel->text(), QStringLiteral("Match 1 of 3"));
    EXPECT_EQ(form->FoundPos, 0);
    // The bar tells of the cancel for a few seconds, then of the match again.
    EXPECT_EQ(form->JobLabel->text(), QStringLiteral("Finding cancelled"));
    EXPECT_TRUE(Eventually([&] { return BarTells(*form, "Match 1 of 3"); }, "the status again",
                           std::chrono::seconds(10)));
}

TEST_F(MatchStatusBar, ScreenReadersReadItAsAStatus) {
    ASSERT_TRUE(open(writeJournal("j.dat", JournalBytes(u"one one"))));
    form->Edit1->setText(QStringLiteral("one"));
    QTest::keyClick(form->Edit1, Qt::Key_Return);
    ASSERT_TRUE(searchEnded());
    ASSERT_TRUE(Eventually([&] { return BarTells(*form, "Match 1 of 2"); }, "the count"));
    QAccessibleInterface* status = QAccessible::queryAccessibleInterface(form->MatchLabel);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->role(), QAccessible::StatusBar);
    EXPECT_EQ(status->text(QAccessible::Name), QStringLiteral("Match 1 of 2"));
}

// Anything the user does next in the window makes a count under way moot: it stops, and
// tells nothing when it would have ended.
TEST(MatchStatus, AKeyOrAClickInTheWindowStopsTheCount) {
    for (const bool click : {false, true}) {
        SCOPED_TRACE(click ? "a click" : "a key");
        QWidget window;
        auto* label = new QLabel(&window);
        auto* other = new QWidget(&window);
        window.show();
        ui::MatchStatus status(label);
        status.found(journal::JournalText::FromString("one one one"), "one", 4,
                     ui::MatchStatus::Step::Next);
        ASSERT_TRUE(status.counting());
        // The count's end is queued: until events are served, it cannot have been told.
        if (click) {
            QTest::mouseClick(other, Qt::LeftButton);
        } else {
            QTest::keyClick(other, Qt::Key_Down);
        }
        EXPECT_FALSE(status.counting());
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(status.text(), QString());
    }
}

// F3 and Shift+F3 step from a counted match to the next or the one before it: its place is
// known at once, with no count of the whole text again.
TEST(MatchStatus, StepsFromACountedMatchWithoutCountingAgain) {
    QWidget window;
    auto* label = new QLabel(&window);
    ui::MatchStatus status(label);
    using Step = ui::MatchStatus::Step;
    const journal::JournalText text = journal::JournalText::FromString("one two one two one");
    status.found(text, "one", 0, Step::FromTheTop);
    ASSERT_TRUE(Eventually([&] { return status.text() == "Match 1 of 3"; }, "the count"));

    struct Case {
        const char* what;
        std::string term;
        std::uint64_t at;
        Step step;
        // Told at once, with no count under way; empty when a count must run.
        QString told;
    };
    const Case cases[] = {
        {"F3", "one", 8, Step::Next, "Match 2 of 3"},
        {"F3 again", "one", 16, Step::Next, "Match 3 of 3"},
        {"Shift+F3", "one", 8, Step::Previous, "Match 2 of 3"},
        {"Enter", "ONE", 0, Step::FromTheTop, ""},
        {"Enter on the term counted", "ONE", 0, Step::FromTheTop, "Match 1 of 3"},
        {"another term", "two", 4, Step::Next, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        status.found(text, c.term, c.at, c.step);
        EXPECT_EQ(status.text(), c.told);
        EXPECT_EQ(status.counting(), c.told.isEmpty());
        ASSERT_TRUE(Eventually([&] { return !status.counting(); }, "the count"));
    }
    // Another text of the same term is counted anew.
    status.found(journal::JournalText::FromString("one"), "one", 0, Step::Next);
    EXPECT_TRUE(status.counting());

    // Backwards, a term that overlaps itself may land on a match a search from the top skips.
    const journal::JournalText overlapping = journal::JournalText::FromString("abab abab");
    status.found(overlapping, "abab", 0, Step::FromTheTop);
    ASSERT_TRUE(Eventually([&] { return status.text() == "Match 1 of 2"; }, "the count"));
    status.found(overlapping, "abab", 5, Step::Next);
    EXPECT_EQ(status.text(), "Match 2 of 2");
    status.found(overlapping, "abab", 0, Step::Previous);
    EXPECT_TRUE(status.counting());
    EXPECT_TRUE(Eventually([&] { return status.text() == "Match 1 of 2"; }, "the count"));
}

TEST(MatchStatus, EventsOutsideItsWindowLeaveTheCountAlone) {
    QWidget window;
    auto* label = new QLabel(&window);
    QWidget elsewhere;
    ui::MatchStatus status(label);
    status.found(journal::JournalText::FromString("one one one"), "one", 4,
                 ui::MatchStatus::Step::Next);
    QTest::keyClick(&elsewhere, Qt::Key_Down);
    EXPECT_TRUE(status.counting());
    EXPECT_TRUE(Eventually([&] { return status.text() == "Match 2 of 3"; }, "the count"));
}

}  // namespace
