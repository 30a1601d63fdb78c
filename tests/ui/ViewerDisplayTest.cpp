/*
 * Checks what the form's viewer really shows by counting pixels, not by asking the viewer for its
 * state. Each test opens a journal written for it, then polls through Eventually, since painting
 * and focus changes may come later than the call that causes them.
 */
#include <QScrollBar>

#include "FormFixture.h"
#include "ViewerPixels.h"
#include "support/Eventually.h"

namespace {

using ViewerDisplay = FormFixture;

TEST_F(ViewerDisplay, LongLineWrapsIntoRowsWithNoHorizontalScrollBar) {
    std::u16string line;
    // 120 times five characters make one line of 600 with no break, so further rows can only come
    // from wrapping.
    for (int word = 0; word < 120; ++word) line += u"word ";
    ASSERT_TRUE(open(writeJournal("long.dat", JournalBytes(line))));
    QWidget& viewer = *form->RE1;

    // Far more text than one row holds: wrapped, it fills several rows of the window.
    EXPECT_TRUE(Eventually([&] { return InkedBands(viewer, viewer.width() - 30) >= 3; },
                           "the line to take three rows or more"))
        << InkedBands(viewer, viewer.width() - 30) << " rows";
    // Passes too when the viewer has no horizontal bar at all.
    for (const QScrollBar* bar : viewer.findChildren<QScrollBar*>()) {
        if (bar->orientation() == Qt::Horizontal) {
            EXPECT_FALSE(bar->isVisible()) << "a horizontal scroll bar is shown";
        }
    }
}

TEST_F(ViewerDisplay, SelectionShowsOnlyWhileTheViewerHasFocus) {
    ASSERT_TRUE(open(writeJournal("j.dat", JournalBytes(u"some text with a needle in it"))));
    form->Edit1->setText(QStringLiteral("needle"));
    QTest::keyClick(form->Edit1, Qt::Key_Return);
    ASSERT_TRUE(searchEnded());
    QWidget& viewer = *form->RE1;
    // The test never focuses the viewer itself up to here: the search that found the term must do
    // it.
    ASSERT_TRUE(Eventually([&] { return viewer.hasFocus(); }, "focus on the viewer"));
    // Read from the screen, not painted afresh: the viewer must repaint itself when the focus
    // comes and goes.
    const auto shown = [&] { return HighlightedPixelsIn(ShownOnScreen(viewer), viewer); };
    EXPECT_TRUE(Eventually([&] { return shown() > 0; },
                           "the selection to show while the viewer has the focus"));

    form->Edit1->setFocus();
    ASSERT_TRUE(Eventually([&] { return form->Edit1->hasFocus(); }, "focus on the field"));
    // Zero means hidden only because the same count was above zero before.
    EXPECT_TRUE(Eventually([&] { return shown() == 0; },
                           "the selection to hide once the viewer lost the focus"))
        << shown() << " pixels in the selection colour on screen";
    EXPECT_EQ(HighlightedPixels(viewer), 0) << "a fresh paint shows it hidden too";
    EXPECT_EQ(form->RE1->selectedText(), "needle") << "hiding is not forgetting";

    // No new search is run, so the colour can return only from the selection kept.
    viewer.setFocus();
    EXPECT_TRUE(
        Eventually([&] { return shown() > 0; }, "the selection to show again with the focus back"));
}

}  // namespace
