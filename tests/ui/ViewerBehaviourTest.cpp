#include <sys/resource.h>

#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <functional>
#include <ostream>

#include "journal/TextSearch.h"
#include "platform/JournalViewer.h"
#include "support/Eventually.h"

namespace {

using platform::JournalViewer;

// Sends a mouse event of `type` at viewport point `at`, the left button held as `buttons` says.
void Mouse(JournalViewer& viewer, QEvent::Type type, QPoint at,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier,
           Qt::MouseButtons buttons = Qt::LeftButton) {
    QWidget* target = viewer.viewport();
    QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)), Qt::LeftButton, buttons,
                      modifiers);
    QApplication::sendEvent(target, &event);
}

// The viewport point in the middle of the character at `pos`'s left half.
QPoint At(const JournalViewer& viewer, std::int64_t pos) {
    const QRect rect = viewer.characterRect(pos);
    return QPoint(rect.left() + 1, rect.center().y());
}

QString Clipboard() {
    return QGuiApplication::clipboard()->text();
}

std::string Words(std::size_t bytes, const char* word = "journal ") {
    // Doubling: a byte at a time would take most of a test's time for the biggest text.
    std::string text(word);
    text.reserve(bytes * 2);
    while (text.size() < bytes) text.append(text);
    text.resize(bytes);
    return text;
}

std::string Lines(int count) {
    std::string text;
    for (int line = 0; line < count; ++line) {
        text += "line " + std::to_string(line) + " of the journal\r\n";
    }
    return text + "last line";
}

struct ViewerCase {
    const char* name;
    std::function<std::string()> text;
    std::function<void(JournalViewer&)> run;

    friend void PrintTo(const ViewerCase& row, std::ostream* os) { *os << row.name; }
};

const std::vector<ViewerCase>& Cases() {
    static const std::vector<ViewerCase> cases = {
        {"ShiftKeysSelectAcrossALineBreakAndCopyGivesLf",
         [] { return std::string("hello world\r\nsecond"); },
         [](JournalViewer& viewer) {
             QTest::keyClick(&viewer, Qt::Key_Home, Qt::ControlModifier);
             for (int i = 0; i < 5; ++i) QTest::keyClick(&viewer, Qt::Key_Right, Qt::ShiftModifier);
             EXPECT_EQ(viewer.selectedText(), "hello");
             QTest::keyClick(&viewer, Qt::Key_End, Qt::ShiftModifier);
             EXPECT_EQ(viewer.selectedText(), "hello world");
             // A CR LF is one step.
             QTest::keyClick(&viewer, Qt::Key_Right, Qt::ShiftModifier);
             EXPECT_EQ(viewer.selectedText(), "hello world\r\n");
             QTest::keyClick(&viewer, Qt::Key_End, Qt::ShiftModifier);
             QTest::keyClick(&viewer, Qt::Key_C, Qt::ControlModifier);
             EXPECT_EQ(Clipboard(), QStringLiteral("hello world\nsecond"));
             QTest::keyClick(&viewer, Qt::Key_Left);
             EXPECT_EQ(viewer.selectionLength(), 0);
         }},
        {"CtrlASelectsEverything", [] { return std::string("ab\r\nЖ\rc\n"); },
         [](JournalViewer& viewer) {
             QTest::keyClick(&viewer, Qt::Key_A, Qt::ControlModifier);
             EXPECT_EQ(viewer.selectionStart(), 0);
             EXPECT_EQ(viewer.selectionLength(), viewer.textLength());
         }},
        {"MouseClickDragDoubleClickAndShiftClick",
         [] { return std::string("first words here\r\nsecond line"); },
         [](JournalViewer& viewer) {
             Mouse(viewer, QEvent::MouseButtonPress, At(viewer, 0));
             Mouse(viewer, QEvent::MouseMove, At(viewer, 5));
             Mouse(viewer, QEvent::MouseButtonRelease, At(viewer, 5), {}, Qt::NoButton);
             EXPECT_EQ(viewer.selectedText(), "first");

             Mouse(viewer, QEvent::MouseButtonDblClick, At(viewer, 8));
             EXPECT_EQ(viewer.selectedText(), "words");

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
             Mouse(viewer, QEvent::MouseMove, QPoint(20, viewer.viewport()->height() + 30));
             EXPECT_TRUE(Eventually([&] { return viewer.firstVisiblePosition() > 0; },
                                    "the view to scroll down on its own"));
             EXPECT_TRUE(Eventually(
                 [&] { return viewer.selectionLength() > viewer.endOfVisibleText() / 2; },
                 "the selection to follow"));
             Mouse(viewer, QEvent::MouseButtonRelease, QPoint(20, 20), {}, Qt::NoButton);
             EXPECT_GT(viewer.selectionLength(), 0);
         }},
        {"CtrlEndShowsTheLastLineAndCtrlHomeTheFirst", [] { return Lines(20000); },
         [](JournalViewer& viewer) {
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
             EXPECT_LT(viewer.firstVisiblePosition(), firstScreenEnd);
             QTest::keyClick(&viewer, Qt::Key_PageUp);
             EXPECT_EQ(viewer.firstVisiblePosition(), 0);
             for (int i = 0; i < 40; ++i) QTest::keyClick(&viewer, Qt::Key_Down);
             EXPECT_GT(viewer.firstVisiblePosition(), 0) << "the caret left the screen";
             const std::int64_t beforeWheel = viewer.firstVisiblePosition();
             QWheelEvent wheel(QPointF(10, 10), viewer.viewport()->mapToGlobal(QPointF(10, 10)),
                               QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                               Qt::NoScrollPhase, false);
             QApplication::sendEvent(viewer.viewport(), &wheel);
             EXPECT_GT(viewer.firstVisiblePosition(), beforeWheel);
         }},
        {"MatchDeepInsideALongLineWithSpacesIsShown",
         [] { return Words(1 << 20) + "needle" + Words(1000); },
         [](JournalViewer& viewer) {
             const std::int64_t at = std::int64_t{1} << 20;
             viewer.select(at, 6);
             EXPECT_LE(viewer.firstVisiblePosition(), at);
             EXPECT_GE(viewer.endOfVisibleText(), at + 6);
             EXPECT_TRUE(viewer.viewport()->rect().contains(viewer.characterRect(at)));
             EXPECT_EQ(viewer.selectedText(), "needle");
         }},
        {"MatchDeepInsideALongLineWithoutSpacesIsShown",
         [] { return std::string(3'000'000, 'x') + "needle" + std::string(5000, 'x'); },
         [](JournalViewer& viewer) {
             const std::int64_t at = 3'000'000;
             viewer.select(at, 6);
             EXPECT_LE(viewer.firstVisiblePosition(), at);
             EXPECT_GE(viewer.endOfVisibleText(), at + 6);
             EXPECT_TRUE(viewer.viewport()->rect().contains(viewer.characterRect(at)));
             // Down the rows of the line and back up again lands where it started.
             const std::int64_t top = viewer.firstVisiblePosition();
             QTest::keyClick(&viewer, Qt::Key_PageDown);
             EXPECT_GT(viewer.firstVisiblePosition(), top);
             QTest::keyClick(&viewer, Qt::Key_PageUp);
             EXPECT_EQ(viewer.firstVisiblePosition(), top);
         }},
        {"TextReflowsWhenTheWidthChanges", [] { return Words(20000); },
         [](JournalViewer& viewer) {
             const std::int64_t wideEnd = viewer.endOfVisibleText();
             const int wideRow = viewer.characterRect(400).top();
             viewer.resize(viewer.width() / 2, viewer.height());
             EXPECT_TRUE(Eventually([&] { return viewer.endOfVisibleText() < wideEnd; },
                                    "fewer characters on a narrower screen"));
             EXPECT_GT(viewer.characterRect(400).top(), wideRow);
             EXPECT_LT(viewer.characterRect(400).right(), viewer.viewport()->width());
         }},
    };
    return cases;
}

class ViewerBehaviour : public testing::TestWithParam<ViewerCase> {};

TEST_P(ViewerBehaviour, Case) {
    JournalViewer viewer;
    viewer.resize(500, 300);
    viewer.show();
    viewer.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&viewer));
    viewer.setFocus();
    viewer.setText(GetParam().text());
    GetParam().run(viewer);
}

INSTANTIATE_TEST_SUITE_P(Viewer, ViewerBehaviour, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<ViewerCase>& row) {
                             return std::string(row.param.name);
                         });

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kRoomForHugeTexts = false;  // the sanitizer's shadow memory doubles the cost
#else
constexpr bool kRoomForHugeTexts = true;
#endif

TEST(ViewerBeyondTwoGiB, ShowsSelectsAndEndsWhereTheTextEnds) {
    const std::size_t size = (std::size_t{1} << 31) + 4096;
    if (!kRoomForHugeTexts) GTEST_SKIP() << "a 2 GiB text does not fit beside the sanitizer";
    std::string text;
    try {
        text = Words(size, "a far line of a journal that has grown past what an int can count\r\n");
    } catch (const std::bad_alloc&) {
        GTEST_SKIP() << "this machine has no 2 GiB to spare";
    }
    text.replace(size - 100, 6, "needle");
    JournalViewer viewer;
    viewer.resize(500, 300);
    viewer.setText(std::move(text));
    const auto length = static_cast<std::int64_t>(size);
    ASSERT_EQ(viewer.textLength(), length);

    const std::int64_t found = journal::FindIgnoringCase(viewer.content(), "NEEDLE",
                                                         static_cast<std::size_t>(length - 4096));
    ASSERT_EQ(found, length - 100);
    viewer.select(found, 6);
    EXPECT_EQ(viewer.selectionStart(), found);
    EXPECT_EQ(viewer.selectedText(), "needle");
    EXPECT_LE(viewer.firstVisiblePosition(), found);
    EXPECT_GE(viewer.endOfVisibleText(), found + 6);

    QTest::keyClick(&viewer, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(viewer.endOfVisibleText(), length);
    EXPECT_EQ(viewer.verticalScrollBar()->value(), viewer.verticalScrollBar()->maximum());
}

}  // namespace
