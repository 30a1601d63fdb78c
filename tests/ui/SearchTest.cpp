/*
 * Drives the search by key presses in a real window and checks the beeps, the found position, the
 * selection and the focus after each one. Most cases are rows of a table: a row gives a journal
 * text, a term and a list of steps, which run in order on one window. A step's expected values
 * therefore depend on the steps before it, above all through FoundPos, from which F3 goes on. Each
 * key is followed by a wait for the search to end before anything is checked. Two separate tests
 * cover a change of journal and scrolling to a distant match.
 */
#include <ostream>

#include "FormFixture.h"
#include "ViewerPixels.h"
#include "support/Eventually.h"

namespace {

enum class Where { Field, Viewer };

struct Step {
    Where where;
    int key;
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    // Typed into the search field before the key, when set.
    const char16_t* newTerm = nullptr;

    // A running total over the scenario, not the beeps of this step: two misses in a row read 1,
    // then 2.
    int beeps;
    // Offset in characters, a CR LF counting as two; -1 after a miss, and still 0 while no search
    // has run.
    std::int64_t foundPos;
    // The viewer's selection after the key; nullptr when nothing is selected.
    const char16_t* selected;
    Where focus;
};

struct SearchScenario {
    const char* name;
    const char16_t* text;
    const char16_t* term;
    std::vector<Step> steps;
    // When false, no journal is opened, text and term go unused, and the steps start with the
    // focus on the viewer.
    bool journalShown = true;

    // Names the row in test listings instead of dumping its bytes.
    friend void PrintTo(const SearchScenario& row, std::ostream* os) { *os << row.name; }
};

// Qt::Key_Return is the main Enter key; the keypad's is Qt::Key_Enter, which the rows spell out.
constexpr auto Enter = Qt::Key_Return;
constexpr auto F3 = Qt::Key_F3;

// Enter searches from the top, F3 from FoundPos plus the term's length. In "one two one two one"
// that gives 0, then 8 (from 3), then 16 (from 11); from 19 nothing is left, so FoundPos becomes
// -1 while the last match stays selected. After that F3 goes on beeping until Enter starts again.
const std::vector<SearchScenario>& Scenarios() {
    // The same rule explains other rows. F3 before any Enter looks in "abcabc" from 0 + 3 and so
    // passes over the match at 0; in "aaa" the search for "aa" goes on from 2, where one letter is
    // left. "target" is at 23: 7 for the first line with its break, 8 for the second, 2 for the
    // empty one, 6 for "third ".
    static const std::vector<SearchScenario> scenarios = {
        {"EnterThenF3UntilMissThenOnlyBeeps",
         u"one two one two one",
         u"one",
         {
             {Where::Field, Enter, {}, nullptr, 0, 0, u"one", Where::Viewer},
             {Where::Viewer, F3, {}, nullptr, 0, 8, u"one", Where::Viewer},
             {Where::Viewer, F3, {}, nullptr, 0, 16, u"one", Where::Viewer},
             {Where::Viewer, F3, {}, nullptr, 1, -1, u"one", Where::Viewer},
             {Where::Viewer, F3, {}, nullptr, 2, -1, u"one", Where::Viewer},
             {Where::Field, Enter, {}, nullptr, 2, 0, u"one", Where::Viewer},
         }},
        {"BlankTermBeepsAndFocusesField",
         u"text",
         u"  \t ",
         {
             {Where::Field, Enter, {}, nullptr, 1, 0, nullptr, Where::Field},
             {Where::Viewer, F3, {}, nullptr, 2, 0, nullptr, Where::Field},
         }},
        {"TermTrimmedOfBlanks",
         u"a word here",
         u" \t word  ",
         {{Where::Field, Enter, {}, nullptr, 0, 2, u"word", Where::Viewer}}},
        {"KeypadEnterSearchesLikeEnter",
         u"xx abc abc",
         u"abc",
         {
             {Where::Field, Qt::Key_Enter, Qt::KeypadModifier, nullptr, 0, 3, u"abc",
              Where::Viewer},
             {Where::Field, Qt::Key_Enter, Qt::KeypadModifier | Qt::ShiftModifier, nullptr, 0, 3,
              u"abc", Where::Viewer},
         }},
        {"EnterWithModifierDoesNothing",
         u"abc",
         u"abc",
         {
             {Where::Field, Enter, Qt::ShiftModifier, nullptr, 0, 0, nullptr, Where::Field},
             {Where::Field, Enter, Qt::ControlModifier, nullptr, 0, 0, nullptr, Where::Field},
             {Where::Field, Enter, Qt::AltModifier, nullptr, 0, 0, nullptr, Where::Field},
         }},
        {"KeysInTheWrongPlaceDoNothing",
         u"abc abc",
         u"abc",
         {
             {Where::Field, F3, {}, nullptr, 0, 0, nullptr, Where::Field},
             {Where::Viewer, Enter, {}, nullptr, 0, 0, nullptr, Where::Field},
         }},
        {"ShiftF3FindsThePreviousOccurrence",
         u"one two one two one",
         u"one",
         {
             {Where::Field, Enter, {}, nullptr, 0, 0, u"one", Where::Viewer},
             {Where::Viewer, F3, {}, nullptr, 0, 8, u"one", Where::Viewer},
             {Where::Viewer, F3, {}, nullptr, 0, 16, u"one", Where::Viewer},
             {Where::Viewer, F3, Qt::ShiftModifier, nullptr, 0, 8, u"one", Where::Viewer},
             {Where::Viewer, F3, Qt::ShiftModifier, nullptr, 0, 0, u"one", Where::Viewer},
             {Where::Viewer, F3, Qt::ShiftModifier, nullptr, 1, -1, u"one", Where::Viewer},
             {Where::Viewer, F3, Qt::ShiftModifier, nullptr, 2, -1, u"one", Where::Viewer},
             {Where::Viewer, F3, {}, nullptr, 3, -1, u"one", Where::Viewer},
         }},
        {"LatinCaseIgnored",
         u"xx abc",
         u"ABC",
         {{Where::Field, Enter, {}, nullptr, 0, 3, u"abc", Where::Viewer}}},
        {"CyrillicCaseIgnored",
         u"Журнал: ЖУРНАЛ елка",
         u"журнал",
         {
             {Where::Field, Enter, {}, nullptr, 0, 0, u"Журнал", Where::Viewer},
             {Where::Viewer, F3, {}, nullptr, 0, 8, u"ЖУРНАЛ", Where::Viewer},
             {Where::Field, Enter, {}, u"ЕЛКА", 0, 15, u"елка", Where::Viewer},
         }},
        {"TermTheCodePageCannotHoldIsNotFound",
         u"abc abc",
         u"abc\u4E2D",
         {{Where::Field, Enter, {}, nullptr, 1, -1, nullptr, Where::Field}}},
        {"F3BeforeEnterStartsAtTermLength",
         u"abcabc",
         u"abc",
         {{Where::Viewer, F3, {}, nullptr, 0, 3, u"abc", Where::Viewer}}},
        {"OverlappingOccurrencesNotFound",
         u"aaa",
         u"aa",
         {
             {Where::Field, Enter, {}, nullptr, 0, 0, u"aa", Where::Viewer},
             {Where::Viewer, F3, {}, nullptr, 1, -1, u"aa", Where::Viewer},
         }},
        {"MatchOnLaterLine",
         u"first\r\nsecond\r\n\r\nthird target",
         u"target",
         {{Where::Field, Enter, {}, nullptr, 0, 23, u"target", Where::Viewer}}},
        {"NewTermContinuesFromOldMatch",
         u"abc xyz abc xyz",
         u"abc",
         {
             {Where::Field, Enter, {}, nullptr, 0, 0, u"abc", Where::Viewer},
             {Where::Viewer, F3, {}, u"xyz", 0, 4, u"xyz", Where::Viewer},
         }},
        {"MissBeepsAndKeepsFocus",
         u"abc",
         u"zzz",
         {{Where::Field, Enter, {}, nullptr, 1, -1, nullptr, Where::Field}}},
        {"F3BeforeAnyJournalOnlyBeeps",
         u"",
         u"",
         {{Where::Viewer, F3, {}, nullptr, 1, 0, nullptr, Where::Viewer}},
         false},
    };
    return scenarios;
}

class Search : public FormFixture, public testing::WithParamInterface<SearchScenario> {};

TEST_P(Search, Scenario) {
    const SearchScenario& scenario = GetParam();
    // Held as QWidget pointers so that the conditional expressions below can choose between two
    // widgets of different classes.
    QWidget* field = form->Edit1;
    QWidget* viewer = form->RE1;
    if (scenario.journalShown) {
        ASSERT_TRUE(open(writeJournal("j.dat", JournalBytes(scenario.text))));
        form->Edit1->setText(QString::fromStdU16String(scenario.term));
        ASSERT_TRUE(field->hasFocus());
    } else {
        viewer->setFocus();
        ASSERT_TRUE(Eventually([&] { return viewer->hasFocus(); }, "focus on the viewer"));
    }

    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
        const Step& step = scenario.steps[i];
        SCOPED_TRACE("step " + std::to_string(i));
        if (step.newTerm != nullptr) {
            form->Edit1->setText(QString::fromStdU16String(step.newTerm));
        }
        QTest::keyClick(step.where == Where::Field ? field : viewer, static_cast<Qt::Key>(step.key),
                        step.modifiers);
        // Has to succeed also for keys that start no search, such as Enter with a blank term.
        ASSERT_TRUE(searchEnded());

        EXPECT_EQ(desktop.beeps, step.beeps);
        EXPECT_EQ(form->FoundPos, step.foundPos);
        if (step.selected == nullptr) {
            EXPECT_EQ(form->RE1->selectionLength(), 0);
        } else {
            // The viewer gives its selection as code page bytes, so the expected UTF-16 text is
            // converted first.
            EXPECT_EQ(form->RE1->selectedText(), Cp1251(step.selected));
            // After a miss FoundPos is -1 while the earlier match stays selected, so the two agree
            // only when something was found.
            if (step.foundPos >= 0) {
                EXPECT_EQ(form->RE1->selectionStart(), step.foundPos);
            }
        }
        QWidget* focused = step.focus == Where::Field ? field : viewer;
        EXPECT_TRUE(Eventually(
            [&] { return focused->hasFocus(); },
            step.focus == Where::Field ? "focus on the search field" : "focus on the viewer"));
    }
}

INSTANTIATE_TEST_SUITE_P(Keys, Search, testing::ValuesIn(Scenarios()),
                         [](const testing::TestParamInfo<SearchScenario>& row) {
                             return std::string(row.param.name);
                         });

// Search across the journals the window shows one after another, and where a match lands.
class SearchInTheWindow : public FormFixture {};

TEST_F(SearchInTheWindow, AfterAnotherJournalF3GoesOnFromTheOldPosition) {
    ASSERT_TRUE(open(writeJournal("long.dat", JournalBytes(u"....................needle"))));
    form->Edit1->setText(QStringLiteral("needle"));
    QTest::keyClick(form->Edit1, Qt::Key_Return);
    ASSERT_TRUE(searchEnded());
    ASSERT_EQ(form->FoundPos, 20);

    ASSERT_TRUE(open(writeJournal("short.dat", JournalBytes(u"needle needle"))));
    // Opening a journal resets neither the term nor FoundPos. F3 therefore looks from 20 + 6 = 26,
    // past the end of a text of 13 characters, and misses although the term occurs in it twice.
    QTest::keyClick(form->RE1, Qt::Key_F3);
    ASSERT_TRUE(searchEnded());
    EXPECT_EQ(desktop.beeps, 1);
    EXPECT_EQ(form->FoundPos, -1);
}

TEST_F(SearchInTheWindow, MatchIsScrolledIntoView) {
    std::u16string text;
    // Each line is 19 characters and a CR LF, 21 in all, so the term after 2000 of them starts at
    // 42000.
    for (int line = 0; line < 2000; ++line) text += u"line of the journal\r\n";
    text += u"needle";
    ASSERT_TRUE(open(writeJournal("long.dat", JournalBytes(text))));
    // With no highlighted pixels before the search, those counted later can only come from the
    // selected match.
    EXPECT_EQ(HighlightedPixels(*form->RE1), 0);

    form->Edit1->setText(QStringLiteral("needle"));
    QTest::keyClick(form->Edit1, Qt::Key_Return);
    ASSERT_TRUE(searchEnded());
    ASSERT_EQ(form->FoundPos, 2000 * 21);

    // The selected match is drawn: it is on screen, 2000 lines down.
    EXPECT_TRUE(Eventually([&] { return HighlightedPixels(*form->RE1) > 0; },
                           "the match to be drawn selected"));
}

}  // namespace
