// Faults the viewer once had, each in the smallest text that showed it.

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <climits>
#include <functional>
#include <ostream>
#include <string>

#include "ViewerCase.h"
#include "support/Eventually.h"
#include "viewer/JournalViewer.h"

namespace {

using viewer::JournalViewer;

// Sends a left press and then its release to the viewport, the widget that gets the mouse input of
// a scroll area; `at` is in its coordinates. sendEvent delivers at once, so both have been handled
// when this returns and a caller can check the caret straight away.
void Press(JournalViewer& viewer, QPoint at) {
    QWidget* target = viewer.viewport();
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        // buttons() tells what is still held after the event, so it is empty for the release,
        // while button() names the left button both times.
        const Qt::MouseButtons buttons =
            type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)), Qt::LeftButton,
                          buttons, Qt::NoModifier);
        QApplication::sendEvent(target, &event);
    }
}

void Key(JournalViewer& viewer, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(&viewer, key, modifiers);
}

// Measured on the character at the top, since the height depends on the font. Callers divide by
// it, so that character must have a rectangle with some height.
int RowHeight(const JournalViewer& viewer) {
    return viewer.characterRect(viewer.firstVisiblePosition()).height();
}

// The first position after `pos` that is drawn on a lower row.
std::int64_t NextRowStart(const JournalViewer& viewer, std::int64_t pos) {
    const int top = viewer.characterRect(pos).top();
    // Steps one position at a time while the top edge stays the same, so wrapped rows count as
    // well as line breaks. With no further row the result is textLength().
    std::int64_t next = pos;
    while (next < viewer.textLength() && viewer.characterRect(next).top() == top) ++next;
    return next;
}

std::string Lines(int count, std::size_t width) {
    std::string text;
    for (int line = 0; line < count; ++line) {
        std::string row = "line " + std::to_string(line) + " ";
        row.resize(width, 'w');
        text += row + "\r\n";
    }
    return text + "last";
}

// The last character of a long line's first piece. The piece is laid out from kPieceBytes of
// the line, and ends where the last row of those begins, which the end of the bytes may have cut.
std::int64_t LastOfFirstPiece(const JournalViewer& viewer) {
    return viewer.rowAround(static_cast<std::int64_t>(JournalViewer::kPieceBytes) - 1).first - 1;
}

// From the second piece of a long line of blanks, Up and Page Up land on the first piece's
// rows, not on the second piece's start again.
void UpAndPageUpReachTheFirstPiece(JournalViewer& viewer) {
    constexpr auto kPiece = static_cast<std::int64_t>(JournalViewer::kPieceBytes);
    viewer.select(kPiece, 0);
    Key(viewer, Qt::Key_End);
    Key(viewer, Qt::Key_Up);
    EXPECT_LT(viewer.caretPosition(), kPiece) << "Up";

    // One less than the rows that fit whole. With 20 of them, page is 19 and the loop below
    // presses Down 18 times, so going up 19 rows from there ends one row above the starting row,
    // in the first piece.
    const int page = viewer.viewport()->height() / RowHeight(viewer) - 1;
    viewer.select(kPiece, 0);
    for (int row = 1; row < page; ++row) Key(viewer, Qt::Key_Down);
    Key(viewer, Qt::Key_End);
    Key(viewer, Qt::Key_PageUp);
    EXPECT_LT(viewer.caretPosition(), kPiece) << "Page Up";
}

// Each row holds a test name, a function that makes the text and the check to run on the viewer
// showing it. The table is built on the first call and lives until the program ends, so the
// reference stays valid.
const std::vector<ViewerCase>& Regressions() {
    static const std::vector<ViewerCase> rows = {
        {"EndOnARowWrappedInsideAWordGoesPastItsLastCharacter",
         [] { return std::string(200, 'x'); },
         [](JournalViewer& viewer) {
             // Where the row ends depends on font and width, so it is read from the layout. The
             // text has no blank to break at, so a wrap must fall inside the word; without a wrap
             // this would be 200, which the next line rules out.
             const std::int64_t rowEnd = NextRowStart(viewer, 0);
             ASSERT_LT(rowEnd, 200) << "the line must wrap";
             Key(viewer, Qt::Key_End, Qt::ShiftModifier);
             EXPECT_EQ(viewer.selectionLength(), rowEnd) << "Shift+End selects the whole row";
             // The caret stays on that row: End again stays, Home goes back to its start.
             Key(viewer, Qt::Key_End);
             // rowEnd is also the first position of the next row. Going by the position alone, End
             // would move on to the end of that next row, and Home would stay at rowEnd.
             EXPECT_EQ(viewer.caretPosition(), rowEnd);
             Key(viewer, Qt::Key_Home);
             EXPECT_EQ(viewer.caretPosition(), 0);
         }},
        {"PressOnThePartlyShownBottomRowScrollsOneRow", [] { return Lines(500, 20); },
         [](JournalViewer& viewer) {
             const int rowHeight = RowHeight(viewer);
             const int fullRows = viewer.viewport()->height() / rowHeight;
             // Leaves half a row showing below the whole ones. With rows of 16 and a viewport of
             // 330, 20 rows fit and 10 pixels remain; the change is 8 - 10 = -2, giving 328 = 20 *
             // 16 + 8.
             viewer.resize(viewer.width(), viewer.height() + rowHeight / 2 -
                                               viewer.viewport()->height() % rowHeight);
             ASSERT_EQ(viewer.viewport()->height() / rowHeight, fullRows);
             // A quarter row below the last whole row, so inside the visible half: 20 * 16 + 4 =
             // 324 in a viewport of 328.
             Press(viewer, QPoint(20, fullRows * rowHeight + rowHeight / 4));
             EXPECT_EQ(viewer.firstVisiblePosition(), 22) << "one line further, no more";
             // After the scroll the pressed line is the lowest whole row, with the caret on it.
             EXPECT_EQ(viewer.characterRect(viewer.caretPosition()).top(),
                       (fullRows - 1) * rowHeight);
         }},
        {"DownOntoThePartlyShownRowScrollsOneRow", [] { return Lines(500, 20); },
         [](JournalViewer& viewer) {
             const int rowHeight = RowHeight(viewer);
             const int fullRows = viewer.viewport()->height() / rowHeight;
             // Starting on the first row, fullRows - 1 steps bring the caret to the last whole
             // row, which must not scroll yet. Only the next Down does.
             for (int row = 1; row < fullRows; ++row) Key(viewer, Qt::Key_Down);
             ASSERT_EQ(viewer.firstVisiblePosition(), 0);
             Key(viewer, Qt::Key_Down);
             EXPECT_EQ(viewer.firstVisiblePosition(), 22);
             Key(viewer, Qt::Key_Up);
             EXPECT_EQ(viewer.firstVisiblePosition(), 22) << "the caret is still on screen";
         }},
        {"ClickRightOfAPiecesLastRowStaysOnThatRow", [] { return std::string(8400, 'x'); },
         [](JournalViewer& viewer) {
             const std::int64_t lastOfPiece = LastOfFirstPiece(viewer);
             viewer.select(lastOfPiece, 0);
             const QRect last = viewer.characterRect(lastOfPiece);
             ASSERT_FALSE(last.isEmpty());
             // Taken after select(), which may itself scroll, so that only the click can make a
             // difference.
             const std::int64_t top = viewer.firstVisiblePosition();
             Press(viewer, QPoint(viewer.viewport()->width() - 2, last.center().y()));
             // The next position already belongs to the row below, where the next piece begins, so
             // the caret has to stop at the last character itself.
             EXPECT_EQ(viewer.caretPosition(), lastOfPiece);
             EXPECT_EQ(viewer.firstVisiblePosition(), top) << "a click on screen scrolls nothing";
         }},
        {"DownFromTheRowAboveAPiecesLastRowLandsOnIt", [] { return std::string(8400, 'x'); },
         [](JournalViewer& viewer) {
             const std::int64_t lastOfPiece = LastOfFirstPiece(viewer);
             viewer.select(lastOfPiece, 0);
             const QRect last = viewer.characterRect(lastOfPiece);
             // One row height above the piece's last row and near the right edge, so that Down
             // starts from the far end of a row. The assertion after it makes sure the press hit
             // that row.
             Press(viewer,
                   QPoint(viewer.viewport()->width() - 2, last.center().y() - last.height()));
             ASSERT_EQ(viewer.characterRect(viewer.caretPosition()).top(),
                       last.top() - last.height());
             Key(viewer, Qt::Key_Down);
             EXPECT_EQ(viewer.characterRect(viewer.caretPosition()).top(), last.top());
             EXPECT_LE(viewer.caretPosition(), lastOfPiece);
         }},
        {"UpAndPageUpOntoAPiecesLastRowOfSpaces", [] { return std::string(8400, ' '); },
         UpAndPageUpReachTheFirstPiece},
        {"UpAndPageUpOntoAPiecesLastRowOfTabs", [] { return std::string(8400, '\t'); },
         UpAndPageUpReachTheFirstPiece},
        {"SelectWithHugeArgumentsStaysInTheText", [] { return std::string("0123456789"); },
         [](JournalViewer& viewer) {
             // The arguments for select(), then the selection expected from them in a text of 10
             // characters.
             struct Call {
                 std::int64_t start, length, selectedStart, selectedLength;
             };
             // Both ends are held within 0 to 10 and a negative length selects nothing. The length
             // counts from the start as given: -5 with 8 ends at 3, so 0 to 3 is selected. Adding
             // 5 and LLONG_MAX directly would overflow.
             for (const Call call :
                  {Call{5, LLONG_MAX, 5, 5}, Call{LLONG_MAX, LLONG_MAX, 10, 0},
                   Call{LLONG_MIN, LLONG_MIN, 0, 0}, Call{LLONG_MIN, LLONG_MAX, 0, 0},
                   Call{-5, 8, 0, 3}, Call{LLONG_MAX, LLONG_MIN, 10, 0}}) {
                 viewer.select(call.start, call.length);
                 EXPECT_EQ(viewer.selectionStart(), call.selectedStart) << call.start;
                 EXPECT_EQ(viewer.selectionLength(), call.selectedLength) << call.start;
             }
         }},
        {"ScrollBarValueInsideTheTopRowShowsTheTop",
         [] { return std::string(4000, ' ') + "\r\n" + Lines(200, 20); },
         [](JournalViewer& viewer) {
             QScrollBar* bar = viewer.verticalScrollBar();
             // The bar's values are text positions. 2000 lies among the 4000 blanks that open the
             // text, in the row that starts at 0, so view and bar must both settle on 0.
             bar->setValue(2000);
             EXPECT_EQ(viewer.firstVisiblePosition(), 0);
             EXPECT_EQ(bar->value(), 0);
             // Dragged there: the bar follows the mouse, and comes back on release.
             bar->setSliderDown(true);
             bar->setSliderPosition(2000);
             bar->setSliderDown(false);
             EXPECT_EQ(viewer.firstVisiblePosition(), 0);
             EXPECT_EQ(bar->value(), 0);
         }},
        {"ResizeAfterTheTopPieceWasDroppedKeepsTheTopText", [] { return Lines(2000, 300); },
         [](JournalViewer& viewer) {
             // The top inside line 1000, a few rows down its wrapped rows.
             const std::int64_t line = 1000 * 302;
             // 302 is the 300 characters of a line and its "\r\n". The caret is put there first so
             // that the rows measured next are around the shown text.
             viewer.select(line, 0);
             std::int64_t row = line;
             for (int down = 0; down < 3; ++down) row = NextRowStart(viewer, row);
             viewer.verticalScrollBar()->setValue(static_cast<int>(row));
             const std::int64_t top = viewer.firstVisiblePosition();
             // Makes sure the top is a wrapped row inside the line; at the line's own start a new
             // width would not move the row's beginning.
             ASSERT_GT(top, line);
             // Asking where far lines are lays them out, which drops the top one.
             for (int far = 0; far < 600; ++far) (void)viewer.characterRect(far * 302);
             viewer.resize(viewer.width() + 150, viewer.height());
             // The wider rows break elsewhere, so the row holding the old top may begin before it.
             // That character must still be on the first row shown.
             EXPECT_LE(viewer.firstVisiblePosition(), top);
             EXPECT_EQ(viewer.characterRect(top).top(), 0) << "the top text stays at the top";
         }},
    };
    return rows;
}

class ViewerRegression : public testing::TestWithParam<ViewerCase> {};

TEST_P(ViewerRegression, Case) {
    RunInShownViewer(GetParam());
}

// A row added to the table becomes a test of its own. GoogleTest needs the names that
// ViewerCaseName gives to be unique.
INSTANTIATE_TEST_SUITE_P(Viewer, ViewerRegression, testing::ValuesIn(Regressions()),
                         ViewerCaseName);

}  // namespace
