// What screen readers are told of the viewer and the window, through Qt's accessibility layer
// as a bridge to them would ask.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAccessible>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "FormFixture.h"
#include "HeldJob.h"
#include "journal/Cp1251.h"
#include "journal/JournalGrowth.h"
#include "journal/JournalScan.h"
#include "journal/ScannedJournal.h"
#include "support/Eventually.h"
#include "support/JournalFiles.h"
#include "ui/RtfFileSaver.h"
#include "viewer/AccessibleOffsets.h"
#include "viewer/JournalViewer.h"

namespace {

// Null when Qt has no accessible interface for the object or when that interface offers no text,
// so callers assert on the result before using it. The interface belongs to Qt and is not deleted
// here.
QAccessibleTextInterface* TextOf(QObject* object) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(object);
    return accessible != nullptr ? accessible->textInterface() : nullptr;
}

// The text as a screen reader should read it: Unicode, each line break one "\n".
QString Expected(std::string_view bytes) {
    // Walks the bytes with one step per character told, so the index into this string is the
    // offset a screen reader uses: "a\r\nb" is four bytes but three characters, with "b" at 2.
    QString text;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t breakLength = journal::LineBreakLength(bytes, i);
        if (breakLength > 0) {
            text += QLatin1Char('\n');
            i += breakLength;
        } else {
            // The cast to an unsigned byte comes first because char may be signed, and a letter
            // above 0x7F would otherwise reach the conversion as a negative number.
            text += QChar(journal::Cp1251ToUnicode(static_cast<std::uint8_t>(bytes[i++])));
        }
    }
    return text;
}

// --- Boundaries -----------------------------------------------------------------------------

struct BoundaryText {
    // Also becomes the last part of the test's name, where gtest accepts only letters, digits and
    // underscores.
    const char* name;
    std::string bytes;

    friend void PrintTo(const BoundaryText& row, std::ostream* os) { *os << row.name; }
};

// Builds one paragraph of at least 10000 bytes that has to wrap in a narrow viewer. Each ninth
// word ends in a full stop, so the line holds many sentences, and the short lines around it give
// the paragraph neighbours on both sides.
std::string LongWrappedLine() {
    std::string line;
    for (int word = 0; line.size() < 10000; ++word) {
        line += "word" + std::to_string(word) + (word % 9 == 8 ? ". " : " ");
    }
    return "before\r\n" + line + "\r\nafter";
}

// One answer to a boundary question: the text with its half-open range [start, end), counted in
// characters and not in bytes.
struct Unit {
    QString text;
    int start;
    int end;
};

using Query = QString (QAccessibleTextInterface::*)(int, QAccessible::TextBoundaryType, int*,
                                                    int*) const;

// Calls whichever of the three offset questions `query` points to, so that one loop or table can
// cover them all. The offsets start at -2 because -1 is a real answer, meaning nothing there; a -2
// left behind shows that the call never wrote its outputs.
Unit Ask(QAccessibleTextInterface* text, Query query, int offset,
         QAccessible::TextBoundaryType type) {
    Unit unit{{}, -2, -2};
    unit.text = (text->*query)(offset, type, &unit.start, &unit.end);
    return unit;
}

constexpr QAccessible::TextBoundaryType kBoundaries[] = {
    QAccessible::CharBoundary,      QAccessible::WordBoundary, QAccessible::SentenceBoundary,
    QAccessible::ParagraphBoundary, QAccessible::LineBoundary, QAccessible::NoBoundary,
};

class AccessibleBoundaries : public testing::TestWithParam<BoundaryText> {};

// Every unit answers at once, lies inside the text, reads as the text between its offsets, and
// the units before and after it meet it; at -1 and at the end as much as inside.
TEST_P(AccessibleBoundaries, EveryBoundaryAnswersAtEveryOffsetAndTheUnitsMeet) {
    viewer::JournalViewer viewer;
    // The narrow width makes the long line wrap, so that a row and a paragraph are different units
    // there.
    viewer.resize(300, 200);
    viewer.setText(GetParam().bytes);
    QAccessibleTextInterface* text = TextOf(&viewer);
    ASSERT_NE(text, nullptr);
    const QString whole = Expected(GetParam().bytes);
    const int count = text->characterCount();
    // Count and text have to agree with the expected string first, since the checks below cut
    // their expected units out of `whole` by offset.
    ASSERT_EQ(count, whole.size());
    ASSERT_EQ(text->text(0, count), whole);

    // A short text repeats some of these: for an empty one the list is -1, 0, -1, 0. Asking twice
    // does no harm, as the questions change nothing.
    std::vector<int> offsets = {-1, 0, count - 1, count};
    // Inside a long text every 37th offset: enough to cross rows, pieces and paragraphs.
    for (int offset = 1; offset<count - 1; offset += count> 200 ? 37 : 1) {
        offsets.push_back(offset);
    }
    for (const QAccessible::TextBoundaryType type : kBoundaries) {
        for (const int offset : offsets) {
            if (offset < -1) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << "boundary " << type << " at " << offset);
            // One clock covers all three questions. The limit is generous for a single unit but
            // catches an answer that loops, or whose cost grows badly with the length of the line.
            QElapsedTimer timer;
            timer.start();
            const Unit at = Ask(text, &QAccessibleTextInterface::textAtOffset, offset, type);
            const Unit before =
                Ask(text, &QAccessibleTextInterface::textBeforeOffset, offset, type);
            const Unit after = Ask(text, &QAccessibleTextInterface::textAfterOffset, offset, type);
            EXPECT_LT(timer.elapsed(), 1000) << "ms for three questions";
            // These are fatal for start and end because the mid() below makes sense only for an
            // ordered range inside the text. Empty units pass too, with empty text and start equal
            // to end.
            for (const Unit& unit : {at, before, after}) {
                ASSERT_LE(0, unit.start);
                ASSERT_LE(unit.start, unit.end);
                ASSERT_LE(unit.end, count);
                EXPECT_EQ(unit.text, whole.mid(unit.start, unit.end - unit.start));
            }
            // An offset of -1 means the end of the text in Qt's text interface, so it must satisfy
            // the same checks as `count`.
            const int place = offset == -1 ? count : offset;
            if (place < count) {
                // The unit has to contain the character asked about: start is at or before it and
                // end strictly after it.
                EXPECT_LE(at.start, place);
                EXPECT_GT(at.end, place);
                // The unit before must end exactly where this one starts. When this one starts at
                // 0 there is nothing before it, so the only demand is an end of 0.
                EXPECT_EQ(before.end, at.start == 0 ? 0 : at.start);
                if (at.start > 0) {
                    EXPECT_GT(before.end, before.start);
                }
                // The unit after must begin where this one ends and hold something. Past the last
                // unit it is the empty range at `count`, not -1.
                if (at.end < count) {
                    EXPECT_EQ(after.start, at.end);
                    EXPECT_GT(after.end, after.start);
                } else {
                    EXPECT_EQ(after.start, count);
                    EXPECT_EQ(after.end, count);
                }
            } else if (type == QAccessible::CharBoundary || count == 0 ||
                       whole.endsWith(QLatin1Char('\n'))) {
                // No unit stands at the end in three cases: characters, an empty text, and a text
                // ending in a break, where the caret is on a new empty line. For "ab\r\n" the
                // count is 3 and the answer is the empty range [3, 3).
                EXPECT_EQ(at.start, count);
                EXPECT_EQ(at.end, count);
            } else {
                // At the end: the last unit.
                EXPECT_EQ(at.end, count);
                EXPECT_LT(at.start, count);
            }
            // A line break is one character here as well, even when it is two bytes in the
            // journal.
            if (type == QAccessible::CharBoundary && place < count) {
                EXPECT_EQ(at.end - at.start, 1);
            }
        }
    }
    // Offsets outside the text are answered with nothing.
    for (const int offset : {-2, count + 1}) {
        // -2 is just below the special -1, and count + 1 just past the end, which is itself a
        // valid offset. Both give empty text and -1 as the start.
        const Unit at =
            Ask(text, &QAccessibleTextInterface::textAtOffset, offset, QAccessible::WordBoundary);
        EXPECT_TRUE(at.text.isEmpty());
        EXPECT_EQ(at.start, -1);
    }
}

// The texts go from nothing to a wrapped line. "EveryBreak" mixes CR LF, lone CR and lone LF, has
// empty lines in a row, and holds letters above 0x7F that must be converted.
INSTANTIATE_TEST_SUITE_P(
    Texts, AccessibleBoundaries,
    testing::Values(BoundaryText{"Empty", ""}, BoundaryText{"OneLetter", "a"},
                    BoundaryText{"CrLf", "a\r\nb"}, BoundaryText{"EndsWithBreak", "ab\r\n"},
                    BoundaryText{"EveryBreak",
                                 "First line. Second sentence!\r\nsecond\rthird\n\r\n\r\n"
                                 "\xc6\xf3\xf0\xed\xe0\xeb words, here.\nlast"},
                    BoundaryText{"LongWrappedLine", LongWrappedLine()}),
    [](const testing::TestParamInfo<BoundaryText>& row) { return row.param.name; });

// Exact units of a small text, line breaks as one character each.
TEST(AccessibleText, UnitsOfASmallText) {
    viewer::JournalViewer viewer;
    viewer.resize(400, 300);
    viewer.setText("one two\r\nthree\rfour");
    QAccessibleTextInterface* text = TextOf(&viewer);
    ASSERT_NE(text, nullptr);
    // The 19 bytes make 18 characters, since CR LF counts as one: "one two" is 0 to 7 with its
    // break at 7, "three" is 8 to 13 with its break at 13, and "four" is 14 to 18.
    ASSERT_EQ(text->characterCount(), 18);
    struct Row {
        Query query;
        int offset;
        QAccessible::TextBoundaryType type;
        const char* text;
        int start;
        int end;
    };
    // A line or paragraph includes the break that ends it, so "three\n" is [8, 14). Offset -1
    // falls on the last line, while a character asked for at 18 is empty because none starts
    // there.
    const Row rows[] = {
        {&QAccessibleTextInterface::textAtOffset, 4, QAccessible::WordBoundary, "two", 4, 7},
        {&QAccessibleTextInterface::textAtOffset, 7, QAccessible::CharBoundary, "\n", 7, 8},
        {&QAccessibleTextInterface::textAtOffset, 9, QAccessible::LineBoundary, "three\n", 8, 14},
        {&QAccessibleTextInterface::textAtOffset, 0, QAccessible::LineBoundary, "one two\n", 0, 8},
        {&QAccessibleTextInterface::textAtOffset, -1, QAccessible::LineBoundary, "four", 14, 18},
        {&QAccessibleTextInterface::textBeforeOffset, 14, QAccessible::ParagraphBoundary, "three\n",
         8, 14},
        {&QAccessibleTextInterface::textAfterOffset, 0, QAccessible::LineBoundary, "three\n", 8,
         14},
        {&QAccessibleTextInterface::textAtOffset, 18, QAccessible::CharBoundary, "", 18, 18},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "offset " << row.offset << " boundary " << row.type);
        const Unit unit = Ask(text, row.query, row.offset, row.type);
        EXPECT_EQ(unit.text, QString::fromLatin1(row.text));
        EXPECT_EQ(unit.start, row.start);
        EXPECT_EQ(unit.end, row.end);
    }
    // A range reaching outside the text is cut to it, so -5 to 100 reads everything, and a
    // reversed range reads as empty rather than being swapped.
    EXPECT_EQ(text->text(-5, 100), QStringLiteral("one two\nthree\nfour"));
    EXPECT_EQ(text->text(8, 13), QStringLiteral("three"));
    EXPECT_TRUE(text->text(9, 3).isEmpty());
}

// --- Events ---------------------------------------------------------------------------------

struct Heard {
    QAccessible::Event type;
    QObject* object;
    // Only the fields that belong to the event's type are filled in. The others keep -1 or an
    // empty text.
    int position = -1;
    int cursor = -1;
    int selectionStart = -1;
    int selectionEnd = -1;
    QString text;
};

// Turns accessibility on and keeps what the program tells, as a bridge would get it.
class EventLog {
public:
    // Empties the shared list first, and installs the handler before switching accessibility on,
    // so that nothing told from then on is missed. As the list is shared, only one log may live at
    // a time.
    EventLog() {
        heard().clear();
        previous_ = QAccessible::installUpdateHandler(&EventLog::handle);
        QAccessible::setActive(true);
    }
    // The earlier handler goes back before accessibility is switched off, so nothing told after
    // that lands in the list. Accessibility ends up off whatever it was before.
    ~EventLog() {
        QAccessible::installUpdateHandler(previous_);
        QAccessible::setActive(false);
        heard().clear();
    }
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    // Static because Qt's update handler is a plain function pointer with no room for an object,
    // so `handle` can reach the list only this way.
    static std::vector<Heard>& heard() {
        static std::vector<Heard> events;
        return events;
    }
    // Called after the set-up of a step, so that `last` cannot answer with an event from before
    // it.
    void clear() { heard().clear(); }
    // The last event of `type` about `object`, if any came.
    std::optional<Heard> last(QAccessible::Event type, QObject* object) const {
        // Searches from the newest event back, since one action may tell the same kind of event
        // several times and the tests judge the final state.
        for (auto it = heard().rbegin(); it != heard().rend(); ++it) {
            if (it->type == type && it->object == object) {
                return *it;
            }
        }
        return std::nullopt;
    }

private:
    // Copies what the tests need out of the event, which lives only as long as this call. The type
    // decides which subclass the event is, so each cast stands under its own case. The event is
    // not passed on to the earlier handler.
    static void handle(QAccessibleEvent* event) {
        Heard heard{event->type(), event->object(), -1, -1, -1, -1, {}};
        switch (event->type()) {
            case QAccessible::TextCaretMoved:
                // The position is the one carried by the event, not one asked of the viewer, so a
                // test can compare the two.
                heard.cursor = static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition();
                break;
            case QAccessible::TextSelectionChanged: {
                auto* selection = static_cast<QAccessibleTextSelectionEvent*>(event);
                heard.cursor = selection->cursorPosition();
                heard.selectionStart = selection->selectionStart();
                heard.selectionEnd = selection->selectionEnd();
                break;
            }
            case QAccessible::TextInserted:
                heard.text = static_cast<QAccessibleTextInsertEvent*>(event)->textInserted();
                // Where the new text starts, in characters; it is checked when a journal grows.
                heard.position = static_cast<QAccessibleTextInsertEvent*>(event)->changePosition();
                break;
            case QAccessible::TextRemoved:
                heard.text = static_cast<QAccessibleTextRemoveEvent*>(event)->textRemoved();
                break;
            default:
                break;
        }
        // Qualified because the local variable `heard` hides the function of that name.
        EventLog::heard().push_back(heard);
    }

    QAccessible::UpdateHandler previous_ = nullptr;
};

// The last line gets no break, so a text of n lines holds n - 1 CR LFs and ends in a line that is
// not empty.
std::string NumberedLines(int lines) {
    std::string text;
    for (int line = 1; line <= lines; ++line) {
        text += "line " + std::to_string(line) + (line < lines ? "\r\n" : "");
    }
    return text;
}

// After Ctrl+End the caret is told at the end of the whole text, not of the screen; the
// offsets do not move with the view.
TEST(AccessibleText, OffsetsCountOverTheWholeTextWhereverTheViewIs) {
    // Stands before the viewer, so events are kept from its creation on and the log outlives it.
    EventLog events;
    viewer::JournalViewer viewer;
    viewer.resize(300, 200);
    const std::string bytes = NumberedLines(2000);
    viewer.setText(bytes);
    viewer.show();
    QAccessibleTextInterface* text = TextOf(&viewer);
    ASSERT_NE(text, nullptr);
    // Each of the 1999 CR LFs is two bytes but one character, so the count is 1999 less than the
    // size.
    const int count = static_cast<int>(bytes.size()) - 1999;
    ASSERT_EQ(text->characterCount(), count);

    QTest::keyClick(&viewer, Qt::Key_End, Qt::ControlModifier);
    // Without this the test would prove nothing: offsets counted from the screen and from the text
    // are the same until the view has scrolled.
    ASSERT_GT(viewer.firstVisiblePosition(), 0);
    EXPECT_EQ(text->cursorPosition(), count);
    const std::optional<Heard> moved = events.last(QAccessible::TextCaretMoved, &viewer);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->cursor, count);
    int start = 0;
    int end = 0;
    EXPECT_EQ(text->textAtOffset(count, QAccessible::LineBoundary, &start, &end),
              QStringLiteral("line 2000"));
    EXPECT_EQ(start, count - 9);
    // The first line is still at 0, although it is off screen.
    EXPECT_EQ(text->textAtOffset(0, QAccessible::LineBoundary, &start, &end),
              QStringLiteral("line 1\n"));

    // Going up one row from the end with Shift leaves the end of the selection fixed at `count`
    // and moves its start into the line above.
    QTest::keyClick(&viewer, Qt::Key_Up, Qt::ShiftModifier);
    const std::optional<Heard> selected = events.last(QAccessible::TextSelectionChanged, &viewer);
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->selectionEnd, count);
    EXPECT_EQ(text->text(selected->selectionStart, count).right(10), QStringLiteral("\nline 2000"));
}

// Ctrl+Right and Ctrl+Left are told as the arrows are: the caret's new offset each time, and the
// selection when Shift changes it, emptied included.
TEST(AccessibleText, WordMovesTellTheCaretAndTheSelection) {
    EventLog events;
    viewer::JournalViewer viewer;
    viewer.resize(300, 200);
    viewer.setText("one two\r\nthree four");
    viewer.show();
    ASSERT_NE(TextOf(&viewer), nullptr);
    struct Step {
        Qt::KeyboardModifiers modifiers;
        Qt::Key key;
        int cursor;
        // The selection told, [-1, -1) when emptied; nothing when none should be told.
        std::optional<std::pair<int, int>> selection;
    };
    const Qt::KeyboardModifiers select = Qt::ControlModifier | Qt::ShiftModifier;
    // The words start at 0, 4, 8 and 14, with the CR LF as the single character 7. The steps run
    // in order on one viewer: two plain moves reach 8, Shift selects [8, 14), the way back empties
    // it, and the last plain move goes to 4 with nothing left to tell about a selection.
    const Step steps[] = {
        {Qt::ControlModifier, Qt::Key_Right, 4, std::nullopt},
        {Qt::ControlModifier, Qt::Key_Right, 8, std::nullopt},
        {select, Qt::Key_Right, 14, std::pair{8, 14}},
        {select, Qt::Key_Left, 8, std::pair{-1, -1}},
        {Qt::ControlModifier, Qt::Key_Left, 4, std::nullopt},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(testing::Message() << "to " << step.cursor);
        // Each step is judged alone; a selection event left from the step before would otherwise
        // pass for a new one.
        events.clear();
        QTest::keyClick(&viewer, step.key, step.modifiers);
        const std::optional<Heard> moved = events.last(QAccessible::TextCaretMoved, &viewer);
        ASSERT_TRUE(moved) << "no caret move told";
        EXPECT_EQ(moved->cursor, step.cursor);
        const std::optional<Heard> selected =
            events.last(QAccessible::TextSelectionChanged, &viewer);
        // Fatal, because the checks below read `step.selection` whenever an event came.
        ASSERT_EQ(selected.has_value(), step.selection.has_value());
        if (selected) {
            EXPECT_EQ(selected->selectionStart, step.selection->first);
            EXPECT_EQ(selected->selectionEnd, step.selection->second);
            EXPECT_EQ(selected->cursor, step.cursor);
        }
    }
}

// A screen reader moving the caret or selecting moves the viewer's, and brings it on screen.
TEST(AccessibleText, SettingTheSelectionAndTheCaretMovesTheViewers) {
    viewer::JournalViewer viewer;
    viewer.resize(300, 200);
    const std::string bytes = NumberedLines(2000);
    viewer.setText(bytes);
    QAccessibleTextInterface* text = TextOf(&viewer);
    ASSERT_NE(text, nullptr);

    // "line 1000" starts after 999 lines, each with a CR LF counted as one.
    const auto pos = static_cast<std::int64_t>(bytes.find("line 1000"));
    const int offset = static_cast<int>(pos) - 999;
    // The start is given after the end, as for a selection made backwards. It must select the same
    // nine characters, and be reported below with the smaller offset first.
    text->setSelection(0, offset + 9, offset);
    EXPECT_EQ(viewer.selectedText(), "line 1000");
    EXPECT_EQ(viewer.selectionStart(), pos);
    // Both checks together mean that the start of the selection lies within the rows on screen,
    // although the viewer began at the top.
    EXPECT_LE(viewer.firstVisiblePosition(), pos);
    EXPECT_GT(viewer.endOfVisibleText(), pos);
    ASSERT_EQ(text->selectionCount(), 1);
    int start = 0;
    int end = 0;
    text->selection(0, &start, &end);
    EXPECT_EQ(start, offset);
    EXPECT_EQ(end, offset + 9);

    text->removeSelection(0);
    EXPECT_EQ(text->selectionCount(), 0);

    // Setting the caret has to scroll as well as move, and must leave nothing selected.
    text->setCursorPosition(text->characterCount());
    EXPECT_EQ(viewer.caretPosition(), viewer.textLength());
    EXPECT_EQ(viewer.selectionLength(), 0);
    EXPECT_EQ(viewer.endOfVisibleText(), viewer.textLength());
    // A character scrolled out of view has no point on screen that leads back to it. The last
    // character, which is visible, must survive the round trip from offset to rectangle and back.
    EXPECT_EQ(text->offsetAtPoint(text->characterRect(offset).center()), -1)
        << "line 1000 is off screen now";
    const int last = text->characterCount() - 1;
    EXPECT_EQ(text->offsetAtPoint(text->characterRect(last).center()), last);
}

// Past the most characters an int counts, only the rows on screen are told, from the first.
TEST(AccessibleText, ATextTooBigToCountIsToldAroundTheScreen) {
    EventLog events;
    struct LimitGuard {
        // SetWholeTextLimit hands back the limit it replaces, and the destructor sets that again
        // however the test ends, so that later tests count whole texts. A limit of 100 lets 2000
        // short lines stand in for a text of billions of characters.
        std::uint64_t previous = viewer::SetWholeTextLimit(100);
        ~LimitGuard() { viewer::SetWholeTextLimit(previous); }
    } limit;
    viewer::JournalViewer viewer;
    viewer.resize(300, 200);
    const std::string bytes = NumberedLines(2000);
    viewer.setText(bytes);
    QAccessibleTextInterface* text = TextOf(&viewer);
    ASSERT_NE(text, nullptr);

    QTest::keyClick(&viewer, Qt::Key_End, Qt::ControlModifier);
    const auto first = static_cast<std::size_t>(viewer.firstVisiblePosition());
    ASSERT_GT(first, 0U);
    // After Ctrl+End the rows on screen run to the end of the text, so everything from the first
    // visible byte on is what should be told.
    const QString shown = Expected(std::string_view(bytes).substr(first));
    ASSERT_EQ(text->characterCount(), shown.size());
    EXPECT_EQ(text->text(0, text->characterCount()), shown);
    // The caret is at the end of the text, so it is told at the end of the shown part, counted
    // from the first character on screen.
    EXPECT_EQ(text->cursorPosition(), shown.size());
    const std::optional<Heard> moved = events.last(QAccessible::TextCaretMoved, &viewer);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->cursor, shown.size());
    for (const QAccessible::TextBoundaryType type : kBoundaries) {
        for (const int offset :
             {-1, 0, static_cast<int>(shown.size()) - 1, static_cast<int>(shown.size())}) {
            SCOPED_TRACE(testing::Message() << "boundary " << type << " at " << offset);
            // The bounds are those of the shown part: a unit may neither start before the screen
            // nor reach past it, even if its line or sentence does.
            const Unit at = Ask(text, &QAccessibleTextInterface::textAtOffset, offset, type);
            ASSERT_LE(0, at.start);
            ASSERT_LE(at.start, at.end);
            ASSERT_LE(at.end, shown.size());
            EXPECT_EQ(at.text, shown.mid(at.start, at.end - at.start));
        }
    }

    // A selection is told from the first character on screen too, and the caret set at 0
    // goes to that character.
    QTest::keyClick(&viewer, Qt::Key_Home, Qt::ShiftModifier);
    ASSERT_EQ(text->selectionCount(), 1);
    int start = 0;
    int end = 0;
    text->selection(0, &start, &end);
    EXPECT_EQ(text->text(start, end), QStringLiteral("line 2000"));
    EXPECT_EQ(end, shown.size());
    // Read before the caret moves, because the move may scroll the view and change which byte is
    // first.
    const std::int64_t top = viewer.firstVisiblePosition();
    text->setCursorPosition(0);
    EXPECT_EQ(viewer.caretPosition(), top);
}

TEST(AccessibleText, NewTextIsToldInsertedAndTheOldOneRemoved) {
    EventLog events;
    viewer::JournalViewer viewer;
    viewer.setText("old\r\ntext");
    std::optional<Heard> inserted = events.last(QAccessible::TextInserted, &viewer);
    ASSERT_TRUE(inserted);
    EXPECT_EQ(inserted->text, QStringLiteral("old\ntext"));
    // Drops the events of setText, so that the missing insertion checked below is about clear()
    // alone.
    events.clear();
    viewer.clear();
    const std::optional<Heard> removed = events.last(QAccessible::TextRemoved, &viewer);
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->text, QStringLiteral("old\ntext"));
    EXPECT_FALSE(events.last(QAccessible::TextInserted, &viewer));
}

// A journal grown by what was appended tells only the appended text, where it starts in the
// tools' characters: a CR that was the text's end and the LF appended after it are one.
TEST(AccessibleText, AppendedTextIsToldInsertedWhereTheTextEnded) {
    EventLog events;
    viewer::JournalViewer viewer;
    journal_test::ScannedJournal scanned = journal_test::Scan(
        journal_test::LatinUnits("old\r\nx\r"), 64, journal_test::Keeping::InMemory);
    // The text ends in a lone CR, which counts as one break: "old", a break, "x" and a break make
    // six characters.
    viewer.setText(scanned.text);
    // Setting the first text tells an insertion of its own, which must not be taken for the
    // appended part.
    events.clear();
    // The appended LF joins the CR before it into one CR LF, so the six characters stay six. Only
    // "new" is new, and it starts at 6.
    scanned.journal->bytes() += journal_test::LatinUnits("\nnew");
    const journal::Growth growth =
        journal::GrowJournalText(scanned.text, scanned.journal->bytes().size());
    ASSERT_EQ(growth.status, journal::Growth::Status::Grown);
    viewer.setGrownText(growth.text);
    const std::optional<Heard> inserted = events.last(QAccessible::TextInserted, &viewer);
    ASSERT_TRUE(inserted);
    EXPECT_EQ(inserted->position, 6);
    EXPECT_EQ(inserted->text, QStringLiteral("new"));
    // Growing must not be told as the old text going and a longer one coming, which would make a
    // tool read everything again.
    EXPECT_FALSE(events.last(QAccessible::TextRemoved, &viewer));
}

// --- The window -----------------------------------------------------------------------------

class AccessibleWindow : public FormFixture {
protected:
    // Recording is on from the fixture's construction, so a test clears the log just before the
    // step it judges.
    EventLog events;
};

TEST_F(AccessibleWindow, NamesRolesAndTheFindLabel) {
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form.get());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Window);
    QAccessibleInterface* panel = QAccessible::queryAccessibleInterface(form->Panel1);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->role(), QAccessible::Grouping);
    EXPECT_TRUE(panel->text(QAccessible::Name).isEmpty());

    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(form->Edit1);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->text(QAccessible::Name), QStringLiteral("Find"));
    // The label shows a colon, but the field's accessible name must come without it.
    EXPECT_EQ(form->Label1->text(), QStringLiteral("Find:"));
    bool labelled = false;
    // The field may have several relations; one whose other end is the label is enough.
    for (const auto& [other, relation] : field->relations(QAccessible::Label)) {
        labelled = labelled || other->object() == form->Label1;
    }
    EXPECT_TRUE(labelled) << "the field is not labelled by \"Find:\"";

    QAccessibleInterface* viewer = QAccessible::queryAccessibleInterface(form->RE1);
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->text(QAccessible::Name), QStringLiteral("Journal text"));
    // The viewer's description follows the opened file, so it can be checked only once the journal
    // is open.
    ASSERT_TRUE(open(writeJournal(QStringLiteral("events.dat"), JournalBytes(u"text"))));
    EXPECT_EQ(viewer->text(QAccessible::Description), QStringLiteral("events.dat"));
}

// Each job beside the window is named on its progress bar, and a cancel is told as a status,
// since the bar only goes away. `holdThenCancel` starts the job, runs `whileHeld` (which reads
// the bar and presses Esc) while the job is held on its thread, then lets the job go.
struct JobCase {
    const char* name;
    // The job's accessible name on the bar, and also the start of the notice, as in "Finding
    // cancelled".
    const char* what;
    // Has to call `whileHeld` while the job cannot yet end, and must not return with the job still
    // held, since the test then waits for it to finish.
    std::function<void(FormFixture&, const std::function<void()>& whileHeld)> holdThenCancel;

    friend void PrintTo(const JobCase& row, std::ostream* os) { *os << row.name; }
};

class AccessibleJobs : public AccessibleWindow, public testing::WithParamInterface<JobCase> {
public:
    // Lets FormFixture's protected members be used by the table's rows.
    TForm1& window() { return *form; }
    ScriptedDesktop& scripted() { return desktop; }
    QString journal(const QString& name, std::string_view bytes) {
        return writeJournal(name, bytes);
    }
};

TEST_P(AccessibleJobs, TheBarIsNamedForTheJobAndItsCancelIsTold) {
    // This journal must still be on show after the cancel, and contains "term" for the search that
    // follows.
    ASSERT_TRUE(open(writeJournal(QStringLiteral("shown.dat"),
                                  JournalBytes(u"the shown journal\r\nwith a term"))));
    desktop.messages.clear();
    events.clear();
    QString barName;
    bool held = false;
    GetParam().holdThenCancel(*this, [&] {
        held = true;
        // Read during the hold because the bar goes away once the job ends; the name is compared
        // only afterwards.
        barName = form->ProgressBar1->accessibleName();
        // Sent to the window itself and not to one widget, so it does not depend on which child
        // has the focus.
        QTest::keyClick(form->windowHandle(), Qt::Key_Escape);
    });
    // If the callback never ran, the bar's name is empty and Esc was never pressed, so the later
    // checks would fail for a misleading reason.
    ASSERT_TRUE(held) << "the job was never held";
    // The job ends on its own thread some time after Esc, so the test waits until no kind of job
    // is running before it looks at the notice.
    ASSERT_TRUE(
        Eventually([&] { return !form->IsOpening() && !form->IsSearching() && !form->IsSaving(); },
                   "the job to end"));

    EXPECT_EQ(barName, QString::fromLatin1(GetParam().what));
    const QString told = QString::fromLatin1(GetParam().what) + QStringLiteral(" cancelled");
    EXPECT_EQ(form->JobLabel->text(), told);
    EXPECT_TRUE(form->JobLabel->isVisible());
    QAccessibleInterface* status = QAccessible::queryAccessibleInterface(form->JobLabel);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->role(), QAccessible::StatusBar);
    EXPECT_EQ(status->text(QAccessible::Name), told);
    // Setting the label's text alone is not enough: a screen reader learns of the notice only
    // through an event about the label.
    EXPECT_TRUE(events.last(QAccessible::NameChanged, form->JobLabel).has_value())
        << "screen readers are not told of the cancel";
    // A cancelled open must leave the earlier journal in place, and a find or save must not change
    // it either.
    EXPECT_EQ(form->RE1->content(), "the shown journal\r\nwith a term");

    // The notice gives way to the next job.
    form->Edit1->setText(QStringLiteral("term"));
    // Any new job would do; a search needs no dialog, and so no scripted answer.
    QTest::keyClick(form->Edit1, Qt::Key_Return);
    ASSERT_TRUE(searchEnded());
    EXPECT_TRUE(form->JobLabel->text().isEmpty());
    EXPECT_FALSE(form->JobLabel->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Window, AccessibleJobs,
    testing::Values(
        JobCase{"Open", "Opening journal",
                [](FormFixture& fixture, const std::function<void()>& whileHeld) {
                    auto& self = static_cast<AccessibleJobs&>(fixture);
                    std::u16string text = u"Ё first\r\n";
                    for (int line = 0; line < 2000; ++line) text += u"a line\r\n";
                    // The scan waits on its "Cannot decode" box: Esc is pressed there.
                    bool once = false;
                    // exchange returns the old value, so only the first box runs `whileHeld`, and
                    // Esc is not pressed again if another box follows.
                    self.scripted().onMessage = [&](const QString&) {
                        if (!std::exchange(once, true)) whileHeld();
                    };
                    // Queued before the click, because the scripted desktop throws when a file
                    // dialog finds no answer waiting.
                    self.scripted().fileAnswers.push_back(
                        self.journal(QStringLiteral("new.dat"), JournalBytes(text + u"Ё")));
                    self.window().btnOpenClick();
                    (void)Eventually([&] { return !self.window().IsOpening(); }, "the open");
                    // The callback refers to `once` and `whileHeld`, which are gone when this
                    // function returns, while later messages still reach the same desktop. That is
                    // also why the open is waited for first.
                    self.scripted().onMessage = {};
                }},
        JobCase{"Find", "Finding",
                [](FormFixture& fixture, const std::function<void()>& whileHeld) {
                    auto& self = static_cast<AccessibleJobs&>(fixture);
                    // Made before Return is pressed, so that the search runs into the hold. The
                    // job goes on when this object leaves scope, after Esc.
                    HeldSearch held;
                    self.window().Edit1->setText(QStringLiteral("term"));
                    QTest::keyClick(self.window().Edit1, Qt::Key_Return);
                    // If the search never reaches the hold, `whileHeld` is not called and the test
                    // stops at its check that the job was held.
                    if (Eventually([&] { return held.reached(); }, "the search to be held")) {
                        whileHeld();
                    }
                }},
        JobCase{"Save", "Saving",
                [](FormFixture& fixture, const std::function<void()>& whileHeld) {
                    auto& self = static_cast<AccessibleJobs&>(fixture);
                    HeldSave held;
                    // The chosen file already exists with other bytes, so this is a save over an
                    // earlier file.
                    self.scripted().fileAnswers.push_back(
                        self.journal(QStringLiteral("saved.txt"), "earlier file"));
                    self.window().btnSaveClick();
                    if (Eventually([&] { return held.reached(); }, "the save to be held")) {
                        whileHeld();
                    }
                }}),
    [](const testing::TestParamInfo<JobCase>& row) { return std::string(row.param.name); });

TEST_F(AccessibleWindow, SearchSelectAllAndDragTellTheSelection) {
    ASSERT_TRUE(
        open(writeJournal(QStringLiteral("search.dat"),
                          JournalBytes(u"first line\r\nsecond line with the term\r\nthird"))));
    QAccessibleTextInterface* text = TextOf(form->RE1);
    ASSERT_NE(text, nullptr);

    struct Case {
        const char* what;
        // The acts run in table order on one window, and each starts from the selection the one
        // before it left.
        std::function<void()> act;
        // What the selection event reads as; nothing when no event should come.
        std::optional<QString> selected;
    };
    const Case cases[] = {
        {"Enter in the search field",
         [&] {
             // Upper case on purpose: the search must find the lower-case "term", and the
             // selection reads as the journal has it.
             form->Edit1->setText(QStringLiteral("TERM"));
             QTest::keyClick(form->Edit1, Qt::Key_Return);
             // A failure here leaves only this lambda, not the test; the loop then goes on to
             // check the events.
             ASSERT_TRUE(searchEnded());
         },
         QStringLiteral("term")},
        {"F3 with no further match keeps it",
         [&] {
             // The search for "term" is still in force and has one match, which is already
             // selected. Nothing changes, so no event may be told.
             QTest::keyClick(form->RE1, Qt::Key_F3);
             ASSERT_TRUE(searchEnded());
         },
         std::nullopt},
        {"Ctrl+A", [&] { QTest::keyClick(form->RE1, Qt::Key_A, Qt::ControlModifier); },
         QStringLiteral("first line\nsecond line with the term\nthird")},
        {"a drag over the first row",
         [&] {
             QWidget* area = form->RE1->viewport();
             const QPoint from = form->RE1->characterRect(0).center();
             // Character 5 is the space after "first". Two pixels left of its middle is in its
             // left half, so the drag ends before the space and not after it.
             const QPoint to = form->RE1->characterRect(5).center() - QPoint(2, 0);
             QTest::mousePress(area, Qt::LeftButton, {}, from);
             // The move names no button of its own but lists the left one as held, which is what
             // makes it a drag.
             QMouseEvent move(QEvent::MouseMove, to, area->mapToGlobal(to), Qt::NoButton,
                              Qt::LeftButton, Qt::NoModifier);
             QApplication::sendEvent(area, &move);
             QTest::mouseRelease(area, Qt::LeftButton, {}, to);
         },
         QStringLiteral("first")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        events.clear();
        c.act();
        const std::optional<Heard> heard =
            events.last(QAccessible::TextSelectionChanged, form->RE1);
        // A repeated event for an unchanged selection would make a screen reader read it out
        // again.
        if (!c.selected) {
            EXPECT_FALSE(heard) << "told a selection that did not change";
            continue;
        }
        ASSERT_TRUE(heard);
        // The offsets from the event are turned back into text through the interface, which checks
        // that both count in the same units.
        EXPECT_EQ(text->text(heard->selectionStart, heard->selectionEnd), *c.selected);
        int start = 0;
        int end = 0;
        // A tool that asks for the selection must get the same range as one that listened for the
        // event.
        text->selection(0, &start, &end);
        EXPECT_EQ(start, heard->selectionStart);
        EXPECT_EQ(end, heard->selectionEnd);
    }
}

// A journal shown on demand that another program cuts short: a tool that reads it finds the
// text gone, and hears it removed, as for any text the viewer lets go.
TEST_F(AccessibleWindow, ATextFoundGoneIsToldRemovedAndReadsEmpty) {
    // Several scan windows long, so the text is far larger than one window's worth of the file.
    const std::u16string lines = LogLines(4 * journal::kScanWindowBytes);
    const QString path = writeJournal(QStringLiteral("lost.dat"), JournalBytes(lines));
    // Set before the journal is opened, since it decides how that open keeps the text. The check
    // on whole() makes sure the text really depends on the file still being there.
    form->TextKeeping = ui::JournalLoader::Keeping::OnDemand;
    ASSERT_TRUE(open(path));
    ASSERT_FALSE(form->RE1->journalText().whole()) << "decoded on demand";
    // Nothing read yet, so that no reader holds the text from before.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(form->RE1);
    ASSERT_NE(accessible, nullptr);
    events.clear();

    // Shortens the file behind the viewer's back, as another program would, leaving only its first
    // 1024 bytes.
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 1024), 0);
    // This read is what finds the loss. It already has to answer with nothing, before the viewer
    // itself has let the text go.
    EXPECT_EQ(accessible->text(QAccessible::Value), QString());
    // The loss is told one queued call after the read that found it.
    ASSERT_TRUE(Eventually([&] { return form->RE1->textLength() == 0; }, "the text to go"));

    const std::optional<Heard> removed = events.last(QAccessible::TextRemoved, form->RE1);
    ASSERT_TRUE(removed) << "no text removed";
    // What was there can no longer be read: blanks stand for it.
    EXPECT_FALSE(removed->text.isEmpty());
    // Together with the check above: the removed text has a length but holds only white space.
    EXPECT_EQ(removed->text.trimmed(), QString());
    EXPECT_FALSE(events.last(QAccessible::TextInserted, form->RE1));
    EXPECT_EQ(accessible->text(QAccessible::Value), QString());
    // "Finished" comes from the open. The loss must then be reported exactly once, although the
    // text was asked for twice.
    EXPECT_EQ(desktop.messages, (QStringList{QStringLiteral("Finished"), ui::TextLostMessage()}));
}

}  // namespace
