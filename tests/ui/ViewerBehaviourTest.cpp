/*
 * Drives a JournalViewer with synthetic key, mouse and wheel events and compares its caret,
 * selection, scroll position, clipboard and accessibility answers with expected ones. Two tables
 * supply most scenarios: one pairs a text with a check to run on a viewer, the other lists
 * word-move keys with the anchor and caret they must leave. Separate tests cover agreement on word
 * boundaries, the X11 primary selection and a text longer than an int can count. Positions are
 * offsets into the viewer's single-byte text, and points on screen come from characterRect, so a
 * position must be scrolled into view before it is clicked or measured.
 */
#include <sys/resource.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QProcess>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <functional>
#include <ostream>
#include <set>
#include <vector>

#include "ViewerCase.h"
#include "journal/Cp1251.h"
#include "journal/TextSearch.h"
#include "support/Eventually.h"
#include "support/JournalFiles.h"
#include "viewer/JournalViewer.h"
#include "viewer/WordRule.h"

namespace {

using viewer::JournalViewer;

// Sends a mouse event of `type` at viewport point `at`, the left button held as `buttons` says.
void Mouse(JournalViewer& viewer, QEvent::Type type, QPoint at,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier,
           Qt::MouseButtons buttons = Qt::LeftButton) {
    // The events go to the viewport, whose coordinates `at` uses, and not to the viewer itself.
    QWidget* target = viewer.viewport();
    QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons,
                      modifiers);
    // sendEvent returns after the event is handled, so the event can live on the stack and a
    // caller can check the result on its next line.
    QApplication::sendEvent(target, &event);
}

// The viewport point in the middle of the character at `pos`'s left half.
QPoint At(const JournalViewer& viewer, std::int64_t pos) {
    // One pixel in from the left edge keeps the point nearer to `pos` than to `pos + 1`, so a
    // press there puts the caret before the character. The position has to be on screen, because
    // characterRect is empty otherwise.
    const QRect rect = viewer.characterRect(pos);
    return QPoint(rect.left() + 1, rect.center().y());
}

// Reads the clipboard of this process's own application object, so it shows what Ctrl+C has just
// put there.
QString Clipboard() {
    return QGuiApplication::clipboard()->text();
}

// Repeats `word` until there are at least `bytes` bytes, then cuts to exactly that many, in the
// middle of a word if need be: Words(20) grows 8, 16, 32 and is cut to "journal journal jour". The
// word must not be empty, or the doubling would never end.
std::string Words(std::size_t bytes, const char* word = "journal ") {
    // Doubling: a byte at a time would take most of a test's time for the biggest text.
    std::string text(word);
    // The last doubling starts below `bytes` and so ends below twice that, which means one
    // allocation serves the whole loop. For the biggest text, a lack of memory can surface here as
    // the bad_alloc its test catches.
    text.reserve(bytes * 2);
    while (text.size() < bytes) text.append(text);
    text.resize(bytes);
    return text;
}

// Gives `count` lines ended by CR LF and one more with no break after it, so the text's end lies
// on a row that has characters. Lines(2) has three lines, the third being "last line".
std::string Lines(int count) {
    std::string text;
    for (int line = 0; line < count; ++line) {
        text += "line " + std::to_string(line) + " of the journal\r\n";
    }
    return text + "last line";
}

// Where the line holding `pos` starts; with lines of one row each, where its row starts.
std::int64_t LineStart(const JournalViewer& viewer, std::int64_t pos) {
    // The search begins one before `pos`, so that an LF at `pos` itself still belongs to the line
    // it ends. In "ab\r\ncd", position 3 is the LF and gives 0, while position 4 finds that LF and
    // gives 4. Position 0 is handled apart because 0 - 1 would wrap round and search the whole
    // text.
    const std::size_t lf = pos > 0 ? viewer.content().rfind('\n', static_cast<std::size_t>(pos - 1))
                                   : std::string_view::npos;
    return lf == std::string_view::npos ? 0 : static_cast<std::int64_t>(lf) + 1;
}

// `delta` is in Qt's angle units, where 120 is one notch of an ordinary wheel and a negative value
// scrolls towards the end. The pixel delta is left empty, so the angle is the only distance given.
void Wheel(JournalViewer& viewer, int delta) {
    QWheelEvent wheel(QPointF(10, 10), viewer.viewport()->mapToGlobal(QPointF(10, 10)), QPoint(),
                      QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewer.viewport(), &wheel);
}

// The text's end is on screen, on the bottom row, with no blank row under it.
void ExpectEndAtTheBottom(const JournalViewer& viewer, const char* how) {
    // A failed ASSERT below leaves this helper only, and the calling test goes on to its next
    // step.
    EXPECT_EQ(viewer.endOfVisibleText(), viewer.textLength()) << how;
    // The text's length is the position after the last character, where the caret stands at the
    // end, so this is the rectangle of the end and not of a character.
    const QRect last = viewer.characterRect(viewer.textLength());
    ASSERT_FALSE(last.isEmpty()) << how << ": the end is off screen";
    // One more row would end at top plus twice the height. With rows 20 high in a viewport of 300,
    // a last row at 261 passes because 301 does not fit, while one at 260 fails because a row
    // would still fit under it.
    EXPECT_GT(last.top() + 2 * last.height(), viewer.viewport()->height())
        << how << ": room for another row under the last one, at " << last.top();
}

// Ctrl+End, and then the scroll bar slid to its bottom from the top, both show the end.
void ExpectBothReachTheEnd(JournalViewer& viewer, const char* how) {
    // The keyboard and the scroll bar are checked separately, since each can arrive at its own
    // idea of the last screen when the number of rows has changed.
    QTest::keyClick(&viewer, Qt::Key_End, Qt::ControlModifier);
    ExpectEndAtTheBottom(viewer, how);
    EXPECT_EQ(viewer.verticalScrollBar()->value(), viewer.verticalScrollBar()->maximum()) << how;
    // Going back to the top first makes the slider really move. If it already stood at its
    // maximum, the action would change nothing and the check after it would only repeat the first
    // one.
    QTest::keyClick(&viewer, Qt::Key_Home, Qt::ControlModifier);
    ASSERT_EQ(viewer.firstVisiblePosition(), 0) << how;
    // triggerAction takes the path of a user's scroll bar action, which setting the value directly
    // would not.
    viewer.verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    ExpectEndAtTheBottom(viewer, how);
}

// Whether the first line, of 58 characters, takes more than one row.
bool FirstLineWraps(JournalViewer& viewer) {
    // Scrolls to the top as a side effect, so that both characters measured next are on screen.
    // Callers must not count on the caret staying where it was.
    QTest::keyClick(&viewer, Qt::Key_Home, Qt::ControlModifier);
    // Character 55 is in the last word of the line, which starts at 54, so it drops to a lower row
    // as soon as that word no longer fits beside the rest.
    return viewer.characterRect(55).top() > viewer.characterRect(0).top();
}

// 300 lines short enough for one row at the viewer's width, too long for one at half of it.
std::string HalfRowLines() {
    std::string text;
    for (int line = 0; line < 300; ++line) {
        // Counting from 1000 to 1299 keeps the number at four digits, so each of these lines has
        // the same 58 characters and they wrap alike.
        text += "entry " + std::to_string(1000 + line) +
                " of a journal of some days, and a few words more\r\n";
    }
    return text + "the last entry";
}

// The table is built once, on the first call, and lives until the program ends, so the returned
// reference stays valid. Each row has a name, a function that makes the text and a check to run on
// the viewer. Because the text is a function, building the table does not build the megabytes that
// some rows need.
const std::vector<ViewerCase>& Cases() {
    static const std::vector<ViewerCase> cases = {
        {"ShiftKeysSelectAcrossALineBreakAndCopyGivesLf",
         [] { return std::string("hello world\r\nsecond"); },
         [](JournalViewer& viewer) {
             QTest::keyClick(&viewer, Qt::Key_Home, Qt::ControlModifier);
             for (int i = 0; i < 5; ++i) QTest::keyClick(&viewer, Qt::Key_Right, Qt::ShiftModifier);
             EXPECT_EQ(viewer.selectedText(), "hello");
             // End stops before the line break, so the CR LF is still left for the next
             // Shift+Right to take.
             QTest::keyClick(&viewer, Qt::Key_End, Qt::ShiftModifier);
             EXPECT_EQ(viewer.selectedText(), "hello world");
             // A CR LF is one step.
             QTest::keyClick(&viewer, Qt::Key_Right, Qt::ShiftModifier);
             EXPECT_EQ(viewer.selectedText(), "hello world\r\n");
             QTest::keyClick(&viewer, Qt::Key_End, Qt::ShiftModifier);
             QTest::keyClick(&viewer, Qt::Key_C, Qt::ControlModifier);
             // The selection keeps the CR LF of the text, as the check before this showed, and
             // only the copy turns it into a single LF.
             EXPECT_EQ(Clipboard(), QStringLiteral("hello world\nsecond"));
             // An arrow without Shift drops the selection.
             QTest::keyClick(&viewer, Qt::Key_Left);
             EXPECT_EQ(viewer.selectionLength(), 0);
         }},
        {"CtrlASelectsEverything", [] { return std::string("ab\r\nЖ\rc\n"); },
         [](JournalViewer& viewer) {
             QTest::keyClick(&viewer, Qt::Key_A, Qt::ControlModifier);
             EXPECT_EQ(viewer.selectionStart(), 0);
             // The text mixes a CR LF, a lone CR and a final LF, and each of their bytes counts.
             // The length is compared with textLength and not with a number, as the letter in the
             // literal may take more than one byte.
             EXPECT_EQ(viewer.selectionLength(), viewer.textLength());
         }},
        {"MouseClickDragDoubleClickAndShiftClick",
         [] { return std::string("first words here\r\nsecond line"); },
         [](JournalViewer& viewer) {
             Mouse(viewer, QEvent::MouseButtonPress, At(viewer, 0));
             Mouse(viewer, QEvent::MouseMove, At(viewer, 5));
             // On a release the button is no longer among those held, so the buttons passed are
             // none.
             Mouse(viewer, QEvent::MouseButtonRelease, At(viewer, 5), {}, Qt::NoButton);
             EXPECT_EQ(viewer.selectedText(), "first");

             // Position 8 is the "r" of "words", in the middle of the word, so the selection has
             // to grow in both directions.
             Mouse(viewer, QEvent::MouseButtonDblClick, At(viewer, 8));
             EXPECT_EQ(viewer.selectedText(), "words");

             // A plain click at 6 sets the anchor that the Shift click then extends from. Position
             // 24 is just after "second", so the range 6 to 24 runs across the line break.
             Mouse(viewer, QEvent::MouseButtonPress, At(viewer, 6));
             Mouse(viewer, QEvent::MouseButtonRelease, At(viewer, 6), {}, Qt::NoButton);
             Mouse(viewer, QEvent::MouseButtonPress, At(viewer, 24), Qt::ShiftModifier);
             Mouse(viewer, QEvent::MouseButtonRelease, At(viewer, 24), Qt::ShiftModifier,
                   Qt::NoButton);
             EXPECT_EQ(viewer.selectedText(), "words here\r\nsecond");
         }},
        {"DragPastTheBottomScrollsAndExtends", [] { return Lines(500); },
         [](JournalViewer& viewer) {
             Mouse(viewer, QEvent::MouseButtonPress, At(viewer, 0));
             // This is the only move sent, to a point 30 pixels below the viewport. Whatever
             // scrolls after it must come from the viewer itself while the button is held, which
             // is why the checks wait.
             Mouse(viewer, QEvent::MouseMove, QPoint(20, viewer.viewport()->height() + 30));
             EXPECT_TRUE(Eventually([&] { return viewer.firstVisiblePosition() > 0; },
                                    "the view to scroll down on its own"));
             // The anchor is at 0, so a selection that follows the scrolling grows along with the
             // end of the visible text. Half of that is enough, which leaves room for the
             // selection to lag behind the view.
             EXPECT_TRUE(Eventually(
                 [&] { return viewer.selectionLength() > viewer.endOfVisibleText() / 2; },
                 "the selection to follow"));
             Mouse(viewer, QEvent::MouseButtonRelease, QPoint(20, 20), {}, Qt::NoButton);
             EXPECT_GT(viewer.selectionLength(), 0);
         }},
        {"CtrlEndShowsTheLastLineAndCtrlHomeTheFirst", [] { return Lines(20000); },
         [](JournalViewer& viewer) {
             // With 20,000 lines, jumping to the end has to land exactly on it, with the caret,
             // the last visible text and the scroll bar agreeing.
             QTest::keyClick(&viewer, Qt::Key_End, Qt::ControlModifier);
             EXPECT_EQ(viewer.endOfVisibleText(), viewer.textLength());
             EXPECT_TRUE(viewer.visibleText().endsWith(QStringLiteral("last line")));
             EXPECT_EQ(viewer.caretPosition(), viewer.textLength());
             EXPECT_EQ(viewer.verticalScrollBar()->value(), viewer.verticalScrollBar()->maximum());
             QTest::keyClick(&viewer, Qt::Key_Home, Qt::ControlModifier);
             EXPECT_EQ(viewer.firstVisiblePosition(), 0);
         }},
        {"PageKeysArrowsAndWheelScroll", [] { return Lines(2000); },
         [](JournalViewer& viewer) {
             const std::int64_t firstScreenEnd = viewer.endOfVisibleText();
             QTest::keyClick(&viewer, Qt::Key_PageDown);
             // A page on, with the last row of the old screen kept as the first.
             EXPECT_GT(viewer.firstVisiblePosition(), 0);
             // Starting before the old screen's end proves that the two screens overlap and no
             // text is skipped.
             EXPECT_LT(viewer.firstVisiblePosition(), firstScreenEnd);
             QTest::keyClick(&viewer, Qt::Key_PageUp);
             EXPECT_EQ(viewer.firstVisiblePosition(), 0);
             // Forty rows are more than one screen, so the view must follow the caret down.
             for (int i = 0; i < 40; ++i) QTest::keyClick(&viewer, Qt::Key_Down);
             EXPECT_GT(viewer.firstVisiblePosition(), 0) << "the caret left the screen";
             const std::int64_t beforeWheel = viewer.firstVisiblePosition();
             QWheelEvent wheel(QPointF(10, 10), viewer.viewport()->mapToGlobal(QPointF(10, 10)),
                               QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                               Qt::NoScrollPhase, false);
             QApplication::sendEvent(viewer.viewport(), &wheel);
             EXPECT_GT(viewer.firstVisiblePosition(), beforeWheel);
         }},
        {"PageDownKeepsTheLastRowOnTopAndPageUpTheFirstAtTheBottom", [] { return Lines(2000); },
         [](JournalViewer& viewer) {
             // Each line is one row: a row starts where its line starts.
             for (int page = 0; page < 3; ++page) {
                 // Both positions must be read before the key is pressed, since the key moves
                 // them. The line holding the end of the visible text is the bottom row, and it
                 // has to become the top one.
                 const std::int64_t lastRow = LineStart(viewer, viewer.endOfVisibleText());
                 QTest::keyClick(&viewer, Qt::Key_PageDown);
                 EXPECT_EQ(viewer.firstVisiblePosition(), lastRow) << "page " << page;
             }
             // Two pages up after three down stay clear of the text's start. A Page Up that ran
             // into the start would move by less than a page and break the comparison.
             for (int page = 0; page < 2; ++page) {
                 const std::int64_t firstRow = viewer.firstVisiblePosition();
                 QTest::keyClick(&viewer, Qt::Key_PageUp);
                 EXPECT_EQ(LineStart(viewer, viewer.endOfVisibleText()), firstRow)
                     << "page " << page;
             }
             EXPECT_GT(viewer.firstVisiblePosition(), 0) << "the last Page Up was not cut short";
         }},
        {"LeftAndShiftLeftStepOverACrLfAsOne", [] { return std::string("ab\r\n\r\ncd"); },
         [](JournalViewer& viewer) {
             // The offsets are a 0, b 1, CR LF 2 and 3, CR LF 4 and 5, c 6. From 6 the caret goes
             // to 4 and then to 2, never to 5 or 3, which lie inside a break.
             viewer.select(6, 0);
             QTest::keyClick(&viewer, Qt::Key_Left);
             EXPECT_EQ(viewer.caretPosition(), 4);
             QTest::keyClick(&viewer, Qt::Key_Left);
             EXPECT_EQ(viewer.caretPosition(), 2);
             viewer.select(6, 0);
             QTest::keyClick(&viewer, Qt::Key_Left, Qt::ShiftModifier);
             EXPECT_EQ(viewer.selectedText(), "\r\n");
             QTest::keyClick(&viewer, Qt::Key_Left, Qt::ShiftModifier);
             EXPECT_EQ(viewer.selectedText(), "\r\n\r\n");
             EXPECT_EQ(viewer.caretPosition(), 2);
         }},
        {"EndStaysOnAWrappedRowAndBeforeWhereALongLineIsCut", [] { return Words(10000); },
         [](JournalViewer& viewer) {
             // 4096 is a multiple of the word's 8 bytes: the line's first piece ends there,
             // after a space, and the row holding 4090 is that piece's last.
             for (const std::int64_t from : {std::int64_t{0}, std::int64_t{4090}}) {
                 viewer.select(from, 0);
                 // The row's top is read after select, which may scroll the view and so change
                 // where the row is.
                 const int rowTop = viewer.characterRect(from).top();
                 QTest::keyClick(&viewer, Qt::Key_End);
                 const std::int64_t end = viewer.caretPosition();
                 EXPECT_EQ(viewer.characterRect(end).top(), rowTop)
                     << "End from " << from << " went to " << end << ", off its row";
                 // On a wrapped row the offset after its last character is already the first of
                 // the next row, so End has to stop one short of it. From 4090 it must stop at
                 // 4095, because 4096 begins the next piece. Together the two checks leave no
                 // other position.
                 EXPECT_GT(viewer.characterRect(end + 1).top(), rowTop)
                     << "End from " << from << " stopped at " << end << ", short of the row's end";
             }
         }},
        {"CtrlEndAndScrollBarBottomReachTheEndAfterAResize", [] { return HalfRowLines(); },
         [](JournalViewer& viewer) {
             // The case means something only if a line fits one row now and takes more after the
             // change, so both states are asserted and not assumed.
             ASSERT_FALSE(FirstLineWraps(viewer));
             ExpectBothReachTheEnd(viewer, "at first");
             // The width is kept to tell when the viewport has really changed, both on the way
             // down and on the way back.
             const int wide = viewer.viewport()->width();
             viewer.resize(viewer.width() / 2, viewer.height());
             ASSERT_TRUE(Eventually([&] { return viewer.viewport()->width() < wide; },
                                    "the viewer to narrow"));
             ASSERT_TRUE(FirstLineWraps(viewer));
             ExpectBothReachTheEnd(viewer, "narrower, more rows");
             // This puts the first width back only because the viewer starts 500 wide. With
             // another starting size the wait below would never see `wide` again.
             viewer.resize(500, 300);
             ASSERT_TRUE(EventuallyEqual([&] { return viewer.viewport()->width(); }, wide,
                                         "the viewer's width back"));
             ExpectBothReachTheEnd(viewer, "wide again, fewer rows");
         }},
        {"CtrlEndAndScrollBarBottomReachTheEndAfterAFontChange", [] { return HalfRowLines(); },
         [](JournalViewer& viewer) {
             ASSERT_FALSE(FirstLineWraps(viewer));
             ExpectBothReachTheEnd(viewer, "at first");
             const QFont normal = viewer.font();
             QFont big = normal;
             // A doubled font makes rows both taller and more numerous, so the last screen holds
             // fewer rows and starts at a different place.
             big.setPointSizeF(normal.pointSizeF() * 2);
             viewer.setFont(big);
             ASSERT_TRUE(FirstLineWraps(viewer));
             ExpectBothReachTheEnd(viewer, "a bigger font, more and taller rows");
             viewer.setFont(normal);
             // Going back matters as much as growing: a row count left over from the big font
             // would put the bottom of the scroll bar past the real end.
             ExpectBothReachTheEnd(viewer, "the font back, fewer rows");
         }},
        {"WheelDeltasUnderANotchAddUpToOne", [] { return Lines(2000); },
         [](JournalViewer& viewer) {
             Wheel(viewer, -120);
             // The distance is measured and not fixed, so the case does not depend on how many
             // rows a notch scrolls.
             const std::int64_t oneNotch = viewer.firstVisiblePosition();
             ASSERT_GT(oneNotch, 0);
             QTest::keyClick(&viewer, Qt::Key_Home, Qt::ControlModifier);
             ASSERT_EQ(viewer.firstVisiblePosition(), 0);
             // A high-resolution wheel or a touchpad: eight eighths of a notch.
             for (int i = 0; i < 8; ++i) Wheel(viewer, -15);
             // Eight deltas of -15 make -120, so the position must match one notch exactly.
             // Dropping or rounding the part of a delta that is too small to move a row would end
             // somewhere else.
             EXPECT_EQ(viewer.firstVisiblePosition(), oneNotch);
             for (int i = 0; i < 8; ++i) Wheel(viewer, 15);
             // The same amount upwards leads back to the start, so no remainder from the way down
             // may be lost.
             EXPECT_EQ(viewer.firstVisiblePosition(), 0);
         }},
        {"CopyGivesTheLettersOfCyrillicAndEveryHighByte",
         [] {
             std::string text = "\xC6\xF3\xF0\xED\xE0\xEB ";  // "Журнал "
             // The counter is an int because an eight-bit one could never pass 0xFF and the loop
             // would not end.
             for (int byte = 0x80; byte <= 0xFF; ++byte) text += static_cast<char>(byte);
             return text;
         },
         [](JournalViewer& viewer) {
             QString expected = QStringLiteral("Журнал ");
             for (int byte = 0x80; byte <= 0xFF; ++byte) {
                 // The expected letters come from the same conversion function the journal code
                 // offers, so this part checks that copying agrees with it. The word before them
                 // is spelled out and checks the letters independently.
                 expected += QChar(journal::Cp1251ToUnicode(static_cast<std::uint8_t>(byte)));
             }
             QTest::keyClick(&viewer, Qt::Key_A, Qt::ControlModifier);
             QTest::keyClick(&viewer, Qt::Key_C, Qt::ControlModifier);
             EXPECT_EQ(Clipboard(), expected);
         }},
        {"MatchDeepInsideALongLineWithSpacesIsShown",
         [] { return Words(1 << 20) + "needle" + Words(1000); },
         [](JournalViewer& viewer) {
             // 1 << 20 is a multiple of the word's 8 bytes, so the needle directly follows a whole
             // word and its space.
             const std::int64_t at = std::int64_t{1} << 20;
             // Selecting must also scroll the match into view. The whole megabyte before it is one
             // line, so there is no line break near it to start laying out from.
             viewer.select(at, 6);
             EXPECT_LE(viewer.firstVisiblePosition(), at);
             EXPECT_GE(viewer.endOfVisibleText(), at + 6);
             EXPECT_TRUE(viewer.viewport()->rect().contains(viewer.characterRect(at)));
             EXPECT_EQ(viewer.selectedText(), "needle");
         }},
        {"MatchDeepInsideALongLineWithoutSpacesIsShown",
         [] { return std::string(3'000'000, 'x') + "needle" + std::string(5000, 'x'); },
         [](JournalViewer& viewer) {
             // Without spaces no row can end between words, so rows are cut inside the run of
             // letters.
             const std::int64_t at = 3'000'000;
             viewer.select(at, 6);
             EXPECT_LE(viewer.firstVisiblePosition(), at);
             EXPECT_GE(viewer.endOfVisibleText(), at + 6);
             EXPECT_TRUE(viewer.viewport()->rect().contains(viewer.characterRect(at)));
             // Down the rows of the line and back up again lands where it started.
             const std::int64_t top = viewer.firstVisiblePosition();
             // The 5,000 letters after the match leave room for the page down. Returning to the
             // same top requires rows to be cut at the same places whichever way the view moves.
             QTest::keyClick(&viewer, Qt::Key_PageDown);
             EXPECT_GT(viewer.firstVisiblePosition(), top);
             QTest::keyClick(&viewer, Qt::Key_PageUp);
             EXPECT_EQ(viewer.firstVisiblePosition(), top);
         }},
        {"WordMovesBringTheCaretOnScreenAndBack", [] { return Lines(2000); },
         [](JournalViewer& viewer) {
             // Five words a line: far past the first screen.
             for (int i = 0; i < 300; ++i)
                 QTest::keyClick(&viewer, Qt::Key_Right, Qt::ControlModifier);
             const std::int64_t far = viewer.caretPosition();
             EXPECT_GT(far, viewer.firstVisiblePosition());
             EXPECT_GT(viewer.firstVisiblePosition(), 0) << "the caret left the screen";
             EXPECT_TRUE(viewer.viewport()->rect().contains(viewer.characterRect(far)));
             for (int i = 0; i < 300; ++i) {
                 QTest::keyClick(&viewer, Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier);
             }
             EXPECT_EQ(viewer.caretPosition(), 0);
             // The anchor stays at `far` while the caret goes back to 0, so the length equals the
             // whole way. It also shows that word moves left retrace those to the right.
             EXPECT_EQ(viewer.selectionLength(), far);
             EXPECT_EQ(viewer.firstVisiblePosition(), 0);
         }},
        {"TextReflowsWhenTheWidthChanges", [] { return Words(20000); },
         [](JournalViewer& viewer) {
             const std::int64_t wideEnd = viewer.endOfVisibleText();
             // Character 400 is the same one before and after, so its row moving down shows that
             // the text above it takes more rows.
             const int wideRow = viewer.characterRect(400).top();
             viewer.resize(viewer.width() / 2, viewer.height());
             EXPECT_TRUE(Eventually([&] { return viewer.endOfVisibleText() < wideEnd; },
                                    "fewer characters on a narrower screen"));
             EXPECT_GT(viewer.characterRect(400).top(), wideRow);
             // The character must also fit inside the new width, which rules out rows that keep
             // their old length and run off the edge.
             EXPECT_LT(viewer.characterRect(400).right(), viewer.viewport()->width());
         }},
    };
    return cases;
}

class ViewerBehaviour : public testing::TestWithParam<ViewerCase> {};

TEST_P(ViewerBehaviour, Case) {
    RunInShownViewer(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Viewer, ViewerBehaviour, testing::ValuesIn(Cases()), ViewerCaseName);

// --- Word moves ---------------------------------------------------------------------------

// Ctrl+Left and Ctrl+Right from the caret at `start`, one letter a key: r and l move, R and L
// select; then where the selection's anchor and the caret are.
struct WordMoveCase {
    // This is also the name of the test, so it has to be unique and made of letters, digits and
    // underscores only.
    const char* name;
    // Called when the test runs, so the rows with millions of characters cost nothing until then.
    std::function<std::string()> text;
    std::int64_t start;
    const char* keys;
    // Equal to `caret` when nothing is to be selected.
    std::int64_t anchor;
    std::int64_t caret;

    // GoogleTest finds this by argument lookup and prints the row's name in place of its raw
    // bytes.
    friend void PrintTo(const WordMoveCase& row, std::ostream* os) { *os << row.name; }
};

// The reach in the signed type that positions use, so that it can be subtracted from one without
// mixing signs.
constexpr auto kReach = static_cast<std::int64_t>(viewer::kWordMoveReach);

// Only the pointer is captured, so `bytes` must outlive the table, as a string literal does.
std::function<std::string()> Text(const char* bytes) {
    return [bytes] { return std::string(bytes); };
}

// Positions count bytes, one for each Cyrillic letter too. In "one, two.three" two moves right
// from 0 go to 5 and then 9, since punctuation never counts as a word. "RLL" from 4 in "one two
// three" goes to 8, 4 and 0 while the anchor stays at 4. With one blank less than the reach before
// a CR LF, the CR is at reach - 1 and the LF at the reach, so stopping there would split the pair
// and the caret goes to reach + 1.
const std::vector<WordMoveCase>& WordMoveCases() {
    static const std::vector<WordMoveCase> cases = {
        {"RightInsideAWordGoesToTheNextWord", Text("hello world"), 2, "r", 6, 6},
        {"LeftInsideAWordGoesToItsStart", Text("hello world"), 8, "l", 6, 6},
        {"RightAtAWordStartGoesToTheNext", Text("one two three"), 4, "r", 8, 8},
        {"LeftAtAWordStartGoesToThePrevious", Text("one two three"), 4, "l", 0, 0},
        {"RightSkipsThePunctuationAfterAWord", Text("one, two.three"), 0, "rr", 9, 9},
        {"LeftSkipsThePunctuationBeforeAWord", Text("one, two.three"), 9, "l", 5, 5},
        {"DigitsAndUnderscoresMakeWords", Text("x_1 = 42;"), 0, "r", 6, 6},
        {"RightSkipsSeveralSpaces", Text("a    b"), 1, "r", 5, 5},
        {"LeftSkipsSeveralSpaces", Text("a    b"), 5, "l", 0, 0},
        {"RightAtALineEndGoesToTheNextLinesFirstWordLf", Text("abc  \n  def"), 3, "r", 8, 8},
        {"RightAtALineEndGoesToTheNextLinesFirstWordCrLf", Text("abc\r\ndef"), 3, "r", 5, 5},
        {"RightPassesBlankLines", Text("abc\r\n\r\n\ndef"), 0, "r", 8, 8},
        {"LeftAtALineStartGoesToThePreviousLinesLastWord", Text("abc def\r\nghi"), 9, "l", 4, 4},
        {"LeftAfterALoneCrGoesToTheWordBefore", Text("abc\rdef"), 4, "l", 0, 0},
        {"LeftAtTheTextStartStays", Text("abc"), 0, "l", 0, 0},
        {"LeftBeforeTheFirstWordGoesToTheTextStart", Text("  abc"), 1, "l", 0, 0},
        {"RightInTheLastWordGoesToTheTextEnd", Text("abc def"), 5, "r", 7, 7},
        {"RightPastTrailingBlanksAndBreaksGoesToTheTextEnd", Text("abc \r\n "), 1, "r", 7, 7},
        {"RightAtTheTextEndStays", Text("abc  "), 5, "r", 5, 5},
        {"AnEmptyTextHasNowhereToGo", Text(""), 0, "rl", 0, 0},
        {"CyrillicWordsRight", [] { return Cp1251(u"Журнал событий, ёлка"); }, 0, "rr", 16, 16},
        {"CyrillicWordsLeft", [] { return Cp1251(u"Журнал событий, ёлка"); }, 20, "ll", 7, 7},
        {"ShiftExtendsWordByWord", Text("one two three"), 4, "RR", 4, 13},
        {"ShiftBackPastTheAnchorReversesTheSelection", Text("one two three"), 4, "RLL", 4, 0},
        {"ShiftLeftTakesALineBreakWhole", Text("ab cd\r\nef"), 7, "L", 7, 3},
        {"AMoveWithoutShiftDropsTheSelection", Text("one two three"), 4, "Rr", 13, 13},
        // A long run is crossed a reach at a time, and never into the middle of a CR LF.
        {"ARunOfBlanksIsCrossedAReachAtATime", [] { return std::string(3'000'000, ' ') + "word"; },
         0, "r", kReach, kReach},
        {"ARunOfLettersIsCrossedAReachAtATime", [] { return std::string(3'000'000, 'x'); },
         3'000'000, "l", 3'000'000 - kReach, 3'000'000 - kReach},
        {"AReachEndingInsideACrLfGoesPastIt",
         [] { return std::string(viewer::kWordMoveReach - 1, ' ') + "\r\nword"; }, 0, "r",
         kReach + 1, kReach + 1},
        {"AReachBeginningInsideACrLfGoesBeforeIt",
         [] { return "\r\n" + std::string(viewer::kWordMoveReach - 1, ' '); }, kReach + 1, "l", 0,
         0},
    };
    return cases;
}

// A capital letter adds Shift. Any character other than r and R counts as a move left, so a typing
// mistake in the table is not reported.
void WordKey(JournalViewer& viewer, char key) {
    const bool select = key == 'R' || key == 'L';
    const bool right = key == 'r' || key == 'R';
    QTest::keyClick(&viewer, right ? Qt::Key_Right : Qt::Key_Left,
                    Qt::ControlModifier | (select ? Qt::ShiftModifier : Qt::NoModifier));
}

// The viewer tells the selection's start, its length and the caret, and the anchor is the end
// where the caret is not. With start 0, length 4 and caret 0 it is 4; with start 4, length 9 and
// caret 13 it is 4. An empty selection gives the caret itself.
std::int64_t Anchor(const JournalViewer& viewer) {
    return viewer.caretPosition() == viewer.selectionStart()
               ? viewer.selectionStart() + viewer.selectionLength()
               : viewer.selectionStart();
}

class WordMoves : public testing::TestWithParam<WordMoveCase> {};

TEST_P(WordMoves, GoToWordStarts) {
    const WordMoveCase& row = GetParam();
    JournalViewer viewer;
    viewer.resize(500, 300);
    viewer.setText(row.text());
    viewer.select(row.start, 0);
    // Stops here if the caret could not be placed, since the keys would then be judged from a
    // wrong start.
    ASSERT_EQ(viewer.caretPosition(), row.start);
    for (const char* key = row.keys; *key != '\0'; ++key) WordKey(viewer, *key);
    EXPECT_EQ(Anchor(viewer), row.anchor);
    EXPECT_EQ(viewer.caretPosition(), row.caret);
}

INSTANTIATE_TEST_SUITE_P(Viewer, WordMoves, testing::ValuesIn(WordMoveCases()),
                         [](const testing::TestParamInfo<WordMoveCase>& row) {
                             return std::string(row.param.name);
                         });

// Ctrl+Right, Ctrl+Left, a double-click and a screen reader all find the words listed.
TEST(WordRule, MovesDoubleClickAndScreenReaderFindTheSameWords) {
    // The words must be listed in the order of the text, because each is searched for after the
    // one before.
    struct Case {
        std::string text;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"don't stop: 3.14, e.g. x_1\r\nnext-line\n\n  end.",
         {"don", "t", "stop", "3", "14", "e", "g", "x_1", "next", "line", "end"}},
        {Cp1251(u"«Журнал» — ёлка,2024 год"),
         {Cp1251(u"Журнал"), Cp1251(u"ёлка"), "2024", Cp1251(u"год")}},
        {"  lead\rcr only\r\n", {"lead", "cr", "only"}},
    };
    for (const Case& c : cases) {
        // The trace is converted to Unicode so that a failure names the text in readable letters.
        SCOPED_TRACE(FromCp1251(c.text).toStdString());
        JournalViewer viewer;
        viewer.resize(500, 300);
        viewer.show();
        // The double-clicks below go by points on screen, so the viewer is shown and laid out
        // first.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
        viewer.setText(c.text);
        const auto size = static_cast<std::int64_t>(c.text.size());
        // Going right stops at each word's start and at the text's end, going left at each word's
        // start and at 0. For "  lead\rcr only\r\n" that gives 2, 7, 10, 16 to the right and 0, 2,
        // 7, 10 to the left.
        std::set<std::int64_t> rightStops = {size};
        std::set<std::int64_t> leftStops = {0};
        std::vector<std::pair<std::int64_t, std::int64_t>> words;
        for (std::size_t from = 0; const std::string& word : c.words) {
            // Searching from the end of the previous word keeps a short word from being found
            // inside an earlier one.
            const std::size_t at = c.text.find(word, from);
            ASSERT_NE(at, std::string::npos) << word;
            from = at + word.size();
            words.emplace_back(at, from);
            // A word at 0 is where the walk to the right begins, so that walk never arrives there,
            // but the walk to the left does.
            if (at > 0) rightStops.insert(static_cast<std::int64_t>(at));
            leftStops.insert(static_cast<std::int64_t>(at));
        }

        const auto stops = [&](std::int64_t from, char key) {
            std::set<std::int64_t> seen;
            viewer.select(from, 0);
            // The walk ends when a key no longer moves the caret. The limit of 100, far above the
            // number of words in these texts, keeps a caret that never settles from hanging the
            // test.
            for (int presses = 0; presses < 100; ++presses) {
                const std::int64_t before = viewer.caretPosition();
                WordKey(viewer, key);
                if (viewer.caretPosition() == before) break;
                seen.insert(viewer.caretPosition());
            }
            return seen;
        };
        EXPECT_EQ(stops(0, 'r'), rightStops);
        EXPECT_EQ(stops(size, 'l'), leftStops);

        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&viewer);
        // A viewer without a text interface gives null here, and the assertion below stops the
        // test before it is used.
        QAccessibleTextInterface* tool = accessible ? accessible->textInterface() : nullptr;
        ASSERT_NE(tool, nullptr);
        // A screen reader counts each CR LF as one character.
        const auto offsetOf = [&c](std::int64_t pos) {
            // One is taken off for each CR LF that begins before `pos`. In the first text the only
            // one before "next" is at 26, so position 28 becomes offset 27. When no more are
            // found, find returns npos, which is larger than any position and ends the loop.
            int offset = static_cast<int>(pos);
            for (std::size_t at = c.text.find("\r\n"); at < std::size_t(pos);
                 at = c.text.find("\r\n", at + 2)) {
                --offset;
            }
            return offset;
        };
        for (const auto& [begin, end] : words) {
            // Each character of the word is tried, since the first and last are where a wrong
            // boundary would show.
            for (std::int64_t pos = begin; pos < end; ++pos) {
                SCOPED_TRACE(testing::Message() << "at " << pos);
                Mouse(viewer, QEvent::MouseButtonDblClick, At(viewer, pos));
                EXPECT_EQ(viewer.selectionStart(), begin);
                EXPECT_EQ(viewer.selectionLength(), end - begin);
                // Starting at -1, which is no valid offset, makes the checks fail if the call
                // leaves the values untouched.
                int start = -1;
                int stop = -1;
                tool->textAtOffset(offsetOf(pos), QAccessible::WordBoundary, &start, &stop);
                EXPECT_EQ(start, offsetOf(begin));
                EXPECT_EQ(stop, offsetOf(end));
            }
        }
    }
}

// What another X11 client reads from `selection` ("primary" or "clipboard"). The events are
// processed while xclip asks, since this process may own the selection and must answer.
std::string XSelection(const char* selection) {
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                          QString::fromLatin1(selection)});
    // A missing program is reported as a failure and not a skip. The empty result then lets the
    // caller go on to its own checks.
    if (!xclip.waitForStarted()) {
        ADD_FAILURE() << "xclip does not start (scripts/install-deps.sh test installs it)";
        return {};
    }
    // Waiting with waitForFinished would block without answering xclip's request, and the two
    // processes would wait for each other.
    EXPECT_TRUE(Eventually([&] { return xclip.state() == QProcess::NotRunning; },
                           "xclip to read the selection"));
    return xclip.readAllStandardOutput().toStdString();
}

// Run on its own X server by the ui_primary_selection_x11 test; skipped elsewhere.
TEST(ViewerOnX11, MouseSelectionGoesToThePrimarySelectionAndLeavesTheClipboard) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        GTEST_SKIP() << "no X11 primary selection on "
                     << QGuiApplication::platformName().toStdString();
    }
    JournalViewer viewer;
    viewer.resize(500, 300);
    viewer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    viewer.setText(std::string("first words here\r\nsecond line"));
    // The clipboard gets a known text first, so that a mouse selection that overwrote it would be
    // noticed at the end.
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"), QClipboard::Clipboard);
    // Asking through another client confirms that the X server knows the new owner before the
    // mouse steps begin.
    ASSERT_TRUE(EventuallyEqual([] { return XSelection("clipboard"); }, std::string("kept"),
                                "the clipboard"));

    Mouse(viewer, QEvent::MouseButtonPress, At(viewer, 0));
    Mouse(viewer, QEvent::MouseMove, At(viewer, 5));
    Mouse(viewer, QEvent::MouseButtonRelease, At(viewer, 5), {}, Qt::NoButton);
    EXPECT_TRUE(EventuallyEqual([] { return XSelection("primary"); }, std::string("first"),
                                "the primary selection after a drag"));
    Mouse(viewer, QEvent::MouseButtonDblClick, At(viewer, 8));
    EXPECT_TRUE(EventuallyEqual([] { return XSelection("primary"); }, std::string("words"),
                                "the primary selection after a double click"));
    // Read last, after both ways of selecting, so one check covers the drag and the double click.
    EXPECT_EQ(XSelection("clipboard"), "kept");
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kRoomForHugeTexts = false;  // the sanitizer's shadow memory doubles the cost
#else
constexpr bool kRoomForHugeTexts = true;
#endif

TEST(ViewerBeyondTwoGiB, ShowsSelectsAndEndsWhereTheTextEnds) {
    // 2^31 is one more than the largest int, and the extra 4,096 bytes give a stretch of text that
    // lies wholly beyond it.
    const std::size_t size = (std::size_t{1} << 31) + 4096;
    if (!kRoomForHugeTexts) GTEST_SKIP() << "a 2 GiB text does not fit beside the sanitizer";
    std::string text;
    try {
        text = Words(size, "a far line of a journal that has grown past what an int can count\r\n");
    } catch (const std::bad_alloc&) {
        GTEST_SKIP() << "this machine has no 2 GiB to spare";
    }
    // Six bytes replace six, so the length is unchanged. The needle is at 2^31 + 3996, a position
    // that turns negative or wraps if it is held in an int.
    text.replace(size - 100, 6, "needle");
    JournalViewer viewer;
    viewer.resize(500, 300);
    viewer.setText(std::move(text));
    // Taken from `size`, since `text` has been moved from and its length says nothing any more.
    const auto length = static_cast<std::int64_t>(size);
    ASSERT_EQ(viewer.textLength(), length);

    journal::TextReader reader(viewer.journalText().store);
    // The search starts 4,096 bytes before the end, so it does not read through two gigabytes. The
    // result still counts from the start of the text, and the capitals find the small letters
    // because case is ignored.
    const std::int64_t found =
        journal::FindIgnoringCase(reader, "NEEDLE", static_cast<std::uint64_t>(length - 4096));
    ASSERT_EQ(found, length - 100);
    viewer.select(found, 6);
    EXPECT_EQ(viewer.selectionStart(), found);
    EXPECT_EQ(viewer.selectedText(), "needle");
    EXPECT_LE(viewer.firstVisiblePosition(), found);
    EXPECT_GE(viewer.endOfVisibleText(), found + 6);

    QTest::keyClick(&viewer, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(viewer.endOfVisibleText(), length);
    // A scroll bar's value is an int and cannot hold this length in bytes, so only its standing at
    // the maximum is checked, not a particular number.
    EXPECT_EQ(viewer.verticalScrollBar()->value(), viewer.verticalScrollBar()->maximum());
}

}  // namespace
