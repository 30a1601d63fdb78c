#include "platform/JournalViewer.h"

#include <gtest/gtest.h>

#include "support/JournalFiles.h"

namespace {

// The text on screen, as the viewer tells accessibility tools.
QString Shown(platform::JournalViewer& viewer) {
    viewer.resize(400, 300);
    return viewer.visibleText();
}

TEST(JournalViewer, ShowsWindows1251AsUnicodeOneCharacterPerByte) {
    platform::JournalViewer viewer;
    viewer.setText(Cp1251(u"Журнал ё") + "\x98");
    EXPECT_EQ(Shown(viewer), QStringLiteral(u"Журнал ё\uFFFD"));
    EXPECT_EQ(viewer.textLength(), 9);
}

TEST(JournalViewer, EveryKindOfLineBreakShowsAsOne) {
    platform::JournalViewer viewer;
    viewer.setText("a\r\nb\rc\nd");
    EXPECT_EQ(Shown(viewer), QStringLiteral("a\nb\nc\nd"));
    EXPECT_EQ(viewer.content(), "a\r\nb\rc\nd");
}

TEST(JournalViewer, PositionsCountCrLfAsTwoForSearchAndSelection) {
    platform::JournalViewer viewer;
    const std::string text = "first\r\nsecond\r\n\r\nthird target\nlast TARGET";
    viewer.setText(text);
    const std::int64_t first = viewer.findText(QStringLiteral("target"), 0, viewer.textLength());
    ASSERT_EQ(first, static_cast<std::int64_t>(text.find("target")));
    viewer.select(first, 6);
    EXPECT_EQ(viewer.selectionStart(), first);
    EXPECT_EQ(viewer.selectionLength(), 6);
    EXPECT_EQ(viewer.selectedText(), "target");

    const std::int64_t second =
        viewer.findText(QStringLiteral("target"), first + 6, viewer.textLength());
    ASSERT_EQ(second, static_cast<std::int64_t>(text.find("TARGET")));
    viewer.select(second, 6);
    EXPECT_EQ(viewer.selectedText(), "TARGET");
}

TEST(JournalViewer, SelectionAcrossLineBreakKeepsBothBytes) {
    platform::JournalViewer viewer;
    viewer.setText("ab\r\ncd");
    viewer.select(1, 4);
    EXPECT_EQ(viewer.selectedText(), "b\r\nc");
}

TEST(JournalViewer, FindTextBounds) {
    platform::JournalViewer viewer;
    viewer.setText(Cp1251(u"abc ЖУРНАЛ abc"));
    const std::int64_t all = viewer.textLength();
    EXPECT_EQ(viewer.findText(QStringLiteral(u"журнал"), 0, all), 4);
    EXPECT_EQ(viewer.findText(QStringLiteral("abc"), 1, all), 11);
    EXPECT_EQ(viewer.findText(QStringLiteral("abc"), all, all), -1);
    // A term the code page cannot hold is in no journal.
    EXPECT_EQ(viewer.findText(QStringLiteral(u"abc\u4E2D"), 0, all), -1);
}

TEST(JournalViewer, ClearEmptiesIt) {
    platform::JournalViewer viewer;
    viewer.setText("text");
    viewer.clear();
    EXPECT_EQ(viewer.textLength(), 0);
    EXPECT_TRUE(Shown(viewer).isEmpty());
}

}  // namespace
