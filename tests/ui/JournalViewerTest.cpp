#include "viewer/JournalViewer.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QImage>
#include <QTest>
#include <algorithm>
#include <string>
#include <vector>

#include "ViewerPixels.h"
#include "support/JournalFiles.h"

namespace {

// The text on screen, as the viewer tells accessibility tools.
QString Shown(viewer::JournalViewer& viewer) {
    viewer.resize(400, 300);
    return viewer.visibleText();
}

TEST(JournalViewer, ShowsWindows1251AsUnicodeOneCharacterPerByte) {
    viewer::JournalViewer viewer;
    viewer.setText(Cp1251(u"Журнал ё") + "\x98");
    EXPECT_EQ(Shown(viewer), QStringLiteral(u"Журнал ё\uFFFD"));
    EXPECT_EQ(viewer.textLength(), 9);
}

TEST(JournalViewer, EveryKindOfLineBreakShowsAsOne) {
    viewer::JournalViewer viewer;
    viewer.setText("a\r\nb\rc\nd");
    EXPECT_EQ(Shown(viewer), QStringLiteral("a\r\nb\rc\nd"));
    EXPECT_EQ(viewer.content(), "a\r\nb\rc\nd");
    // a, b, c and d each start a row of their own, one below the other.
    int previousTop = -1;
    for (const std::int64_t pos : {0, 3, 5, 7}) {
        const QRect rect = viewer.characterRect(pos);
        EXPECT_GT(rect.top(), previousTop) << "at " << pos;
        EXPECT_EQ(rect.left(), viewer.characterRect(0).left()) << "at " << pos;
        previousTop = rect.top();
    }
}

TEST(JournalViewer, PositionsCountCrLfAsTwoForSelection) {
    viewer::JournalViewer viewer;
    const std::string text = "first\r\nsecond\r\n\r\nthird target\nlast TARGET";
    viewer.setText(text);
    for (const char* word : {"target", "TARGET"}) {
        const auto at = static_cast<std::int64_t>(text.find(word));
        viewer.select(at, 6);
        EXPECT_EQ(viewer.selectionStart(), at);
        EXPECT_EQ(viewer.selectionLength(), 6);
        EXPECT_EQ(viewer.selectedText(), word);
    }
}

TEST(JournalViewer, SelectionAcrossLineBreakKeepsBothBytes) {
    viewer::JournalViewer viewer;
    viewer.setText("ab\r\ncd");
    viewer.select(1, 4);
    EXPECT_EQ(viewer.selectedText(), "b\r\nc");
}

TEST(JournalViewer, ClearEmptiesIt) {
    viewer::JournalViewer viewer;
    viewer.setText("text");
    viewer.clear();
    EXPECT_EQ(viewer.textLength(), 0);
    EXPECT_TRUE(Shown(viewer).isEmpty());
}

}  // namespace

namespace {

// How much of the character at `pos` is painted over its background: near 1 for a tinted one,
// a glyph's share for a plain one.
double CoveredShare(viewer::JournalViewer& viewer, std::int64_t pos) {
    const QImage image = viewer.viewport()->grab().toImage();
    const QRgb base = viewer.palette().color(QPalette::Base).rgb();
    const QRect rect = viewer.characterRect(pos);
    int covered = 0;
    int all = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            ++all;
            covered += image.pixel(x, y) != base ? 1 : 0;
        }
    }
    return all == 0 ? 0 : static_cast<double>(covered) / all;
}

TEST(JournalViewer, TintsEveryMatchOnScreen) {
    std::string longLine(viewer::JournalViewer::kPieceBytes + 200, 'x');
    // Across the end of the bytes the line's first piece is laid out from; the piece itself
    // ends where the row they end in begins.
    const std::size_t straddling = viewer::JournalViewer::kPieceBytes - 3;
    longLine.replace(straddling, 6, "needle");
    struct Case {
        const char* what;
        std::string text;
        std::string term;
        std::vector<std::int64_t> tinted;
        std::vector<std::int64_t> plain;
    };
    const Case cases[] = {
        {"letter case ignored",
         "alpha beta ALPHA betalpha",
         "alpha",
         {0, 4, 11, 15, 20, 24},
         {5, 6, 10, 17, 19}},
        {"Cyrillic letter case ignored",
         Cp1251(u"Журнал и журнал"),
         Cp1251(u"ЖУРНАЛ"),
         {0, 5, 9, 14},
         {6, 7}},
        {"no term, no tint", "alpha beta", "", {}, {0, 4}},
        {"a match in a line laid out in pieces",
         longLine,
         "needle",
         {static_cast<std::int64_t>(straddling), static_cast<std::int64_t>(straddling) + 5},
         {static_cast<std::int64_t>(straddling) - 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        viewer::JournalViewer viewer;
        viewer.resize(400, 300);
        viewer.show();
        viewer.setText(c.text);
        // The caret before the first case's match, so that it is on screen and not selected.
        const std::int64_t onScreen = c.tinted.empty() ? 0 : c.tinted.front() - 1;
        viewer.select(std::max<std::int64_t>(onScreen, 0), 0);
        viewer.setMatchTerm(c.term);
        for (const std::int64_t pos : c.tinted) {
            ASSERT_FALSE(viewer.characterRect(pos).isEmpty()) << pos << " off screen";
            EXPECT_GT(CoveredShare(viewer, pos), 0.9) << "at " << pos;
        }
        for (const std::int64_t pos : c.plain) {
            EXPECT_LT(CoveredShare(viewer, pos), 0.6) << "at " << pos;
        }
    }
}

TEST(JournalViewer, TheSelectedMatchShowsAsTheSelection) {
    viewer::JournalViewer viewer;
    viewer.resize(400, 300);
    viewer.setText("match and match");
    viewer.setMatchTerm("match");
    viewer.show();
    viewer.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&viewer));
    viewer.setFocus();
    viewer.select(10, 5);
    const QImage image = viewer.viewport()->grab().toImage();
    // Most of the character's box in the selection's own colour, not faded by a tint over it.
    const auto paintedAsSelection = [&](std::int64_t pos) {
        const QRect rect = viewer.characterRect(pos);
        return HighlightedPixelsIn(image.copy(rect), viewer) > rect.width() * rect.height() / 2;
    };
    EXPECT_TRUE(paintedAsSelection(12));
    EXPECT_FALSE(paintedAsSelection(2)) << "the other match in the selection's own colour";
    EXPECT_GT(CoveredShare(viewer, 2), 0.9) << "the other match untinted";
}

TEST(JournalViewerAccessibility, TellsTheTextTheCaretAndTheSelection) {
    viewer::JournalViewer viewer;
    viewer.resize(400, 300);
    viewer.setText(Cp1251(u"first line\r\nвторая строка"));
    viewer.select(12, 6);

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&viewer);
    ASSERT_NE(accessible, nullptr);
    QAccessibleTextInterface* text = accessible->textInterface();
    ASSERT_NE(text, nullptr) << "no text interface";
    EXPECT_TRUE(accessible->state().readOnly);
    // The CR LF is one character, as screen readers count text.
    EXPECT_EQ(text->text(0, text->characterCount()), QStringLiteral(u"first line\nвторая строка"));
    EXPECT_EQ(text->cursorPosition(), 17);
    ASSERT_EQ(text->selectionCount(), 1);
    int start = -1;
    int end = -1;
    text->selection(0, &start, &end);
    EXPECT_EQ(start, 11);
    EXPECT_EQ(end, 17);
}

}  // namespace
