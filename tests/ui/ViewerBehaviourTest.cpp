#include <sys/resource.h>

#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QProcess>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <functional>
#include <ostream>

#include "ViewerCase.h"
#include "journal/Cp1251.h"
#include "journal/TextSearch.h"
#include "support/Eventually.h"
#include "viewer/JournalViewer.h"

namespace {

using viewer::JournalViewer;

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

// Where the line holding `pos` starts; with lines of one row each, where its row starts.
std::int64_t LineStart(const JournalViewer& viewer, std::int64_t pos) {
    const std::size_t lf = pos > 0 ? viewer.content().rfind('\n', static_cast<std::size_t>(pos - 1))
                                   : std::string_view::npos;
    return lf == std::string_view::npos ? 0 : static_cast<std::int64_t>(lf) + 1;
}

void Wheel(JournalViewer& viewer, int delta) {
    QWheelEvent wheel(QPointF(10, 10), viewer.viewport()->mapToGlobal(QPointF(10, 10)), QPoint(),
                      QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(viewer.viewport(), &wheel);
}

// The text's end is on screen, on the bottom row, with no blank row under it.
void ExpectEndAtTheBottom(const JournalViewer& viewer, const char* how) {
    EXPECT_EQ(viewer.endOfVisibleText(), viewer.textLength()) << how;
    const QRect last = viewer.characterRect(viewer.textLength());
    ASSERT_FALSE(last.isEmpty()) << how << ": the end is off screen";
    EXPECT_GT(last.top() + 2 * last.height(), viewer.viewport()->height())
        << how << ": room for another row under the last one, at " << last.top();
}

// Ctrl+End, and then the scroll bar slid to its bottom from the top, both show the end.
void ExpectBothReachTheEnd(JournalViewer& viewer, const char* how) {
    QTest::keyClick(&viewer, Qt::Key_End, Qt::ControlModifier);
    ExpectEndAtTheBottom(viewer, how);
    EXPECT_EQ(viewer.verticalScrollBar()->value(), viewer.verticalScrollBar()->maximum()) << how;
    QTest::keyClick(&viewer, Qt::Key_Home, Qt::ControlModifier);
    ASSERT_EQ(viewer.firstVisiblePosition(), 0) << how;
    viewer.verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    ExpectEndAtTheBottom(viewer, how);
}

// Whether the first line, of 58 characters, takes more than one row.
bool FirstLineWraps(JournalViewer& viewer) {
    QTest::keyClick(&viewer, Qt::Key_Home, Qt::ControlModifier);
    return viewer.characterRect(55).top() > viewer.characterRect(0).top();
}

// 300 lines short enough for one row at the viewer's width, too long for one at half of it.
std::string HalfRowLines() {
    std::string text;
    for (int line = 0; line < 300; ++line) {
        text += "entry " + std::to_string(1000 + line) +
                " of a journal of some days, and a few words more\r\n";
    }
    return text + "the last entry";
}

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
        {"PageDownKeepsTheLastRowOnTopAndPageUpTheFirstAtTheBottom", [] { return Lines(2000); },
         [](JournalViewer& viewer) {
             // Each line is one row: a row starts where its line starts.
             for (int page = 0; page < 3; ++page) {
                 const std::int64_t lastRow = LineStart(viewer, viewer.endOfVisibleText());
                 QTest::keyClick(&viewer, Qt::Key_PageDown);
                 EXPECT_EQ(viewer.firstVisiblePosition(), lastRow) << "page " << page;
             }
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
                 const int rowTop = viewer.characterRect(from).top();
                 QTest::keyClick(&viewer, Qt::Key_End);
                 const std::int64_t end = viewer.caretPosition();
                 EXPECT_EQ(viewer.characterRect(end).top(), rowTop)
                     << "End from " << from << " went to " << end << ", off its row";
                 EXPECT_GT(viewer.characterRect(end + 1).top(), rowTop)
                     << "End from " << from << " stopped at " << end << ", short of the row's end";
             }
         }},
        {"CtrlEndAndScrollBarBottomReachTheEndAfterAResize", [] { return HalfRowLines(); },
         [](JournalViewer& viewer) {
             ASSERT_FALSE(FirstLineWraps(viewer));
             ExpectBothReachTheEnd(viewer, "at first");
             const int wide = viewer.viewport()->width();
             viewer.resize(viewer.width() / 2, viewer.height());
             ASSERT_TRUE(Eventually([&] { return viewer.viewport()->width() < wide; },
                                    "the viewer to narrow"));
             ASSERT_TRUE(FirstLineWraps(viewer));
             ExpectBothReachTheEnd(viewer, "narrower, more rows");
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
             big.setPointSizeF(normal.pointSizeF() * 2);
             viewer.setFont(big);
             ASSERT_TRUE(FirstLineWraps(viewer));
             ExpectBothReachTheEnd(viewer, "a bigger font, more and taller rows");
             viewer.setFont(normal);
             ExpectBothReachTheEnd(viewer, "the font back, fewer rows");
         }},
        {"WheelDeltasUnderANotchAddUpToOne", [] { return Lines(2000); },
         [](JournalViewer& viewer) {
             Wheel(viewer, -120);
             const std::int64_t oneNotch = viewer.firstVisiblePosition();
             ASSERT_GT(oneNotch, 0);
             QTest::keyClick(&viewer, Qt::Key_Home, Qt::ControlModifier);
             ASSERT_EQ(viewer.firstVisiblePosition(), 0);
             // A high-resolution wheel or a touchpad: eight eighths of a notch.
             for (int i = 0; i < 8; ++i) Wheel(viewer, -15);
             EXPECT_EQ(viewer.firstVisiblePosition(), oneNotch);
             for (int i = 0; i < 8; ++i) Wheel(viewer, 15);
             EXPECT_EQ(viewer.firstVisiblePosition(), 0);
         }},
        {"CopyGivesTheLettersOfCyrillicAndEveryHighByte",
         [] {
             std::string text = "\xC6\xF3\xF0\xED\xE0\xEB ";  // "Журнал "
             for (int byte = 0x80; byte <= 0xFF; ++byte) text += static_cast<char>(byte);
             return text;
         },
         [](JournalViewer& viewer) {
             QString expected = QStringLiteral("Журнал ");
             for (int byte = 0x80; byte <= 0xFF; ++byte) {
                 expected += QChar(journal::Cp1251ToUnicode(static_cast<std::uint8_t>(byte)));
             }
             QTest::keyClick(&viewer, Qt::Key_A, Qt::ControlModifier);
             QTest::keyClick(&viewer, Qt::Key_C, Qt::ControlModifier);
             EXPECT_EQ(Clipboard(), expected);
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
    RunInShownViewer(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Viewer, ViewerBehaviour, testing::ValuesIn(Cases()), ViewerCaseName);

// What another X11 client reads from `selection` ("primary" or "clipboard"). The events are
// processed while xclip asks, since this process may own the selection and must answer.
std::string XSelection(const char* selection) {
    QProcess xclip;
    xclip.start(QStringLiteral("xclip"), {QStringLiteral("-o"), QStringLiteral("-selection"),
                                          QString::fromLatin1(selection)});
    if (!xclip.waitForStarted()) {
        ADD_FAILURE() << "xclip does not start (scripts/install-deps.sh test installs it)";
        return {};
    }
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
    QGuiApplication::clipboard()->setText(QStringLiteral("kept"), QClipboard::Clipboard);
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
    EXPECT_EQ(XSelection("clipboard"), "kept");
}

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

    journal::TextReader reader(viewer.journalText().store);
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
    EXPECT_EQ(viewer.verticalScrollBar()->value(), viewer.verticalScrollBar()->maximum());
}

}  // namespace
