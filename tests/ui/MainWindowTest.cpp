/*
 * Tests the main window's start state, placement, layout, tab order and keys. The tests on the
 * form share the fixture's desktop, which takes queued file answers and records the dialogs and
 * messages shown. Placement is checked apart from the form, as a calculation on rectangles. Where
 * an effect arrives through the event loop, such as focus or a new geometry, the tests wait for it
 * before going on.
 */
#include <QApplication>
#include <QFrame>
#include <QPushButton>
#include <QSignalSpy>

#include "FormFixture.h"
#include "support/Eventually.h"
#include "ui/WindowPlacement.h"

namespace {

using MainWindow = FormFixture;

TEST_F(MainWindow, StartsWithNoJournal) {
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Quillmere 1.0"));
    EXPECT_EQ(form->size(), QSize(632, 453));
    EXPECT_EQ(form->minimumSize(), QSize(632, 453));
    EXPECT_EQ(form->btnOpen->text(), QStringLiteral("&Open"));
    EXPECT_EQ(form->btnSave->text(), QStringLiteral("&Save"));
    EXPECT_EQ(form->btnExit->text(), QStringLiteral("E&xit"));
    EXPECT_EQ(form->Label1->text(), QStringLiteral("Find:"));
    EXPECT_FALSE(form->Label2->text().isEmpty());
    EXPECT_FALSE(searchEnabled());
    EXPECT_TRUE(form->Edit1->text().isEmpty());
    EXPECT_EQ(form->RE1->textLength(), 0);
    // Focus arrives through the event loop once the window is active, so it is waited for.
    EXPECT_TRUE(Eventually([&] { return form->btnOpen->hasFocus(); }, "focus on Open"));
    EXPECT_EQ(form->FoundPos, 0);
    EXPECT_TRUE(form->DefaultSaveName.isEmpty());
}

// Where the window opens on screens of a few sizes, in the window's own units: at scale 2, a
// 1280x1024 screen is 640x512 of them.
struct PlacementCase {
    const char* name;
    QRect available;
    // Expected top left corner of the window with its frame, and below it the size inside the
    // frame.
    QPoint position;
    QSize client;

    friend void PrintTo(const PlacementCase& row, std::ostream* os) { *os << row.name; }
};

class WindowPlacement : public testing::TestWithParam<PlacementCase> {};

TEST_P(WindowPlacement, KeepsTheWholeWindowOnTheScreen) {
    // The frame's whole width and height, both sides together: the window asked for takes 632 + 8
    // by 453 + 27, that is 640x480.
    const QSize frame(8, 27);
    const PlacementCase& row = GetParam();
    const ui::WindowPlacement placed =
        ui::PlaceWindow(row.available, QPoint(192, 107), QSize(632, 453), frame);
    EXPECT_EQ(placed.position, row.position);
    EXPECT_EQ(placed.clientSize, row.client);
    EXPECT_TRUE(row.available.contains(QRect(placed.position, placed.clientSize + frame)))
        << "the window with its frame is on the screen";
}

// At 640x512 a height of 480 leaves 32 above, so y moves from 107 to 32, and the width fits
// exactly at x 0. Below the panel only 472 remain, so the client shrinks to 472 - 27 = 445. On the
// second screen x 192 lies too far left and becomes 1280, while 107 + 480 still fits in 600.
INSTANTIATE_TEST_SUITE_P(
    Screens, WindowPlacement,
    testing::Values(
        PlacementCase{"RoomyScreen", QRect(0, 0, 1280, 1024), QPoint(192, 107), QSize(632, 453)},
        PlacementCase{"ScaleTwoOn1280x1024", QRect(0, 0, 640, 512), QPoint(0, 32), QSize(632, 453)},
        PlacementCase{"PanelAtTheTop", QRect(0, 40, 640, 472), QPoint(0, 40), QSize(632, 445)},
        PlacementCase{"SmallerThanTheWindow", QRect(0, 0, 500, 300), QPoint(0, 0), QSize(492, 273)},
        PlacementCase{"SecondScreenToTheRight", QRect(1280, 0, 800, 600), QPoint(1280, 107),
                      QSize(632, 453)}),
    [](const testing::TestParamInfo<PlacementCase>& row) { return std::string(row.param.name); });

TEST_F(MainWindow, TabOrderRunsAlongTheBarThenTheViewer) {
    // The search field is disabled until a journal is open, and Tab skips disabled widgets.
    ASSERT_TRUE(open(writeJournal("j.dat", JournalBytes(u"text"))));
    const QList<QWidget*> order = {form->btnOpen, form->btnSave, form->btnExit, form->Edit1,
                                   form->RE1};
    form->btnOpen->setFocus();
    for (qsizetype i = 1; i < order.size(); ++i) {
        // The key goes to whichever widget has focus now, so each step starts from where the last
        // one landed.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_TRUE(EventuallyEqual([] { return QApplication::focusWidget(); }, order[i],
                                    "the focus widget"))
            << "after Tab number " << i;
    }
}

TEST_F(MainWindow, BarKeepsItsHeightAtTheBottomAndViewerFillsTheRest) {
    for (const QSize size : {QSize(632, 453), QSize(900, 700)}) {
        form->resize(size);
        // The layout follows the resize through events; once the bar has settled, the viewer is
        // read without waiting. At height 453 the bar starts at 419.
        ASSERT_TRUE(EventuallyEqual([&] { return form->Panel1->geometry(); },
                                    QRect(0, size.height() - 34, size.width(), 34),
                                    "the bar's geometry"));
        EXPECT_EQ(form->RE1->geometry(), QRect(0, 0, size.width(), size.height() - 34));
        EXPECT_EQ(form->btnOpen->geometry(), QRect(2, 6, 75, 25));
        EXPECT_EQ(form->Edit1->geometry(), QRect(296, 8, 185, 21));
    }
}

TEST_F(MainWindow, AcceleratorsPressTheButtons) {
    desktop.fileAnswers.push_back(std::nullopt);
    QTest::keyClick(form->windowHandle(), Qt::Key_O, Qt::AltModifier);
    // A mnemonic presses its button visibly, so the click comes a moment later.
    ASSERT_TRUE(EventuallyEqual([&] { return desktop.dialogsShown.size(); }, 1u,
                                "the count of dialogs shown"));

    // Made before the key press, since a spy counts only signals sent while it exists.
    QSignalSpy exitClicks(form->btnExit, &QPushButton::clicked);
    QTest::keyClick(form->windowHandle(), Qt::Key_X, Qt::AltModifier);
    EXPECT_TRUE(EventuallyEqual([&] { return exitClicks.count(); }, 1, "Exit clicks"));
    EXPECT_TRUE(Eventually([&] { return !form->isVisible(); }, "the window to close"));
}

// The desktop's usual keys, sent to the window as the window system would.
TEST_F(MainWindow, ControlKeysDoWhatTheirButtonsAndFieldDo) {
    using Purpose = platform::FileDialogSettings::Purpose;
    desktop.fileAnswers = {std::nullopt, std::nullopt};
    QTest::keyClick(form->windowHandle(), Qt::Key_O, Qt::ControlModifier);
    ASSERT_TRUE(EventuallyEqual([&] { return desktop.dialogsShown.size(); }, 1u, "dialogs shown"));
    EXPECT_EQ(desktop.dialogsShown[0].purpose, Purpose::Open);
    QTest::keyClick(form->windowHandle(), Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(EventuallyEqual([&] { return desktop.dialogsShown.size(); }, 2u, "dialogs shown"));
    EXPECT_EQ(desktop.dialogsShown[1].purpose, Purpose::Save);

    // Ctrl+F reaches the search field only once it is enabled, with its term selected.
    QTest::keyClick(form->windowHandle(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_FALSE(form->Edit1->hasFocus());
    form->Edit1->setEnabled(true);
    form->Edit1->setText(QStringLiteral("term"));
    // Focus is moved off the field first, so that finding it there later is the shortcut's doing.
    form->RE1->setFocus();
    ASSERT_TRUE(Eventually([&] { return form->RE1->hasFocus(); }, "focus on the viewer"));
    QTest::keyClick(form->windowHandle(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(Eventually([&] { return form->Edit1->hasFocus(); }, "focus on the field"));
    EXPECT_EQ(form->Edit1->selectedText(), QStringLiteral("term"));

    QTest::keyClick(form->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_TRUE(Eventually([&] { return !form->isVisible(); }, "the window to close"));
}

TEST_F(MainWindow, ExitClosesAtOnceWithAJournalShown) {
    ASSERT_TRUE(open(writeJournal("j.dat", JournalBytes(u"text"))));
    // Opening left its own message; with the list emptied, anything in it below would come from
    // Exit.
    desktop.messages.clear();
    form->btnExit->click();
    // click() runs its slots before it returns, so the window must be hidden already, with no
    // wait.
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(desktop.messages.isEmpty());
}

}  // namespace
