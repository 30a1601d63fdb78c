#include "viewer/JournalViewer.h"

#include <gtest/gtest.h>

#include <QAccessible>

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
