/*
 * Sends hand-built drag, move and drop events to a live main window and checks which are accepted,
 * with what action, and which journal ends up open; further tests check command-line parsing
 * without a window. Each suite is a table of rows run through one parameterized body, and the
 * row's name becomes the test's name. The drop tests depend on order: events are delivered
 * synchronously, the state is checked before the event loop runs, and only then does the test wait
 * for the open to report "Finished". Window, scripted desktop and journal folder come from the
 * fixture, new for each row.
 */
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <functional>
#include <memory>
#include <ostream>

#include "FormFixture.h"
#include "support/Eventually.h"
#include "ui/CommandLine.h"

namespace {

// One row of the drop table. The mime data is filled by a function because the journal folder is
// temporary and its path is known only once the test runs.
struct DropCase {
    const char* name;
    // What is dragged, given the folder that holds first.dat and second.dat.
    std::function<void(QMimeData&, const QString& dir)> fill;
    // The journal the drop opens, in that folder; nullptr when the drop is refused.
    const char* opens;

    // GoogleTest finds this by argument-dependent lookup, so a failure prints the row's name
    // instead of the bytes of the struct.
    friend void PrintTo(const DropCase& row, std::ostream* os) { *os << row.name; }
};

QUrl Local(const QString& dir, const char* name) {
    return QUrl::fromLocalFile(dir + "/" + name);
}

class Drop : public FormFixture, public testing::WithParamInterface<DropCase> {};

TEST_P(Drop, OpensTheFirstLocalFileAsTheOpenDialogWould) {
    // Both journals exist for every row, so a refusal cannot come from a missing file: the plain
    // text row names a first.dat that is really there.
    writeJournal("first.dat", JournalBytes(u"the first journal"));
    writeJournal("second.dat", JournalBytes(u"the second journal"));
    // The events keep only a pointer to this data, so it must outlive them both.
    QMimeData data;
    GetParam().fill(data, dir.path());
    const QPoint where(100, 100);

    QDragEnterEvent enter(where, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &enter);
    EXPECT_EQ(enter.isAccepted(), GetParam().opens != nullptr) << "whether the drag is taken";
    // Sent even when the drag was refused, so the refused rows also check that the drop handler
    // itself opens nothing.
    QDropEvent drop(QPointF(where), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &drop);
    // The open waits until the drop has been handled: its message boxes must not run inside
    // the drag source's loop.
    EXPECT_TRUE(desktop.messages.isEmpty()) << "opened inside the drop";
    EXPECT_EQ(form->RE1->textLength(), 0) << "opened inside the drop";
    // The open itself runs beside the window, so only whether one has started tells.
    EXPECT_FALSE(form->IsOpening()) << "opened inside the drop";

    // A refused drop must leave nothing queued either: the pending events are run first, since an
    // open put off by the drop could not have shown itself before that.
    if (GetParam().opens == nullptr) {
        QApplication::processEvents();
        EXPECT_TRUE(desktop.messages.isEmpty());
        EXPECT_FALSE(searchEnabled());
        return;
    }
    // Ends the test on failure, because the checks below read what a finished open leaves behind.
    ASSERT_TRUE(EventuallyEqual([&] { return desktop.messages; }, QStringList{"Finished"},
                                "the messages of the open"));
    const QString path = journalPath(QString::fromLatin1(GetParam().opens));
    // The std::string makes this a comparison of characters; two const char pointers would be
    // compared by address.
    EXPECT_EQ(form->RE1->content(), GetParam().opens == std::string("first.dat")
                                        ? "the first journal"
                                        : "the second journal");
    // Cuts the three letters of "dat" and keeps the dot, so a path ending in second.dat gives
    // second.txt. A row's journal therefore needs a three-letter extension.
    EXPECT_EQ(form->DefaultSaveName, path.left(path.size() - 3) + "txt");
    EXPECT_EQ(form->SaveDialog1.initialDir(), dir.path());
    EXPECT_EQ(form->OpenDialog1.fileName(), path) << "the open dialog starts at it next time";
    EXPECT_TRUE(searchEnabled());
    // Waited for rather than read once, as focus may arrive through events still to be handled.
    EXPECT_TRUE(Eventually([&] { return form->Edit1->hasFocus(); }, "focus on the search field"));
    EXPECT_EQ(desktop.cursorDepth, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Window, Drop,
    testing::Values(
        DropCase{
            "OneJournal",
            [](QMimeData& data, const QString& dir) { data.setUrls({Local(dir, "second.dat")}); },
            "second.dat"},
        DropCase{"SeveralFilesOpenTheFirst",
                 [](QMimeData& data, const QString& dir) {
                     // The order of the list is what this row tests: with the two swapped,
                     // second.dat would be the one to open.
                     data.setUrls({Local(dir, "first.dat"), Local(dir, "second.dat")});
                 },
                 "first.dat"},
        DropCase{"RemoteFileRefused",
                 [](QMimeData& data, const QString&) {
                     data.setUrls({QUrl(QStringLiteral("https://example.org/journal.dat"))});
                 },
                 nullptr},
        DropCase{"PlainTextRefused",
                 [](QMimeData& data, const QString& dir) { data.setText(dir + "/first.dat"); },
                 nullptr}),
    [](const testing::TestParamInfo<DropCase>& row) { return std::string(row.param.name); });

// A file manager proposes Move first when the drag starts on the same device, and deletes the
// source once the drop is taken as one: the journal must be taken as a copy, or a link.
struct DropActionCase {
    const char* name;
    // All the actions the drag source allows; the window has to choose from these.
    Qt::DropActions offered;
    // Shift proposes a Move, the action a file manager proposes on its own for a drag within
    // one device.
    Qt::KeyboardModifiers modifiers;
    // What Qt should derive from the offered actions and the modifiers. The test checks it before
    // sending anything.
    Qt::DropAction proposed;
    // The action the window takes; Qt::IgnoreAction when it refuses the drag.
    Qt::DropAction taken;

    friend void PrintTo(const DropActionCase& row, std::ostream* os) { *os << row.name; }
};

class DropAction : public FormFixture, public testing::WithParamInterface<DropActionCase> {};

TEST_P(DropAction, TakesTheJournalAsACopyNeverAsAMove) {
    writeJournal("first.dat", JournalBytes(u"the first journal"));
    QMimeData data;
    data.setUrls({Local(dir.path(), "first.dat")});
    const QPoint where(100, 100);
    const DropActionCase& row = GetParam();
    const bool taken = row.taken != Qt::IgnoreAction;

    QDragEnterEvent enter(where, row.offered, &data, Qt::LeftButton, row.modifiers);
    // A precondition of the row: if Qt proposed another action, the checks below would pass or
    // fail for a case the row does not describe.
    ASSERT_EQ(enter.proposedAction(), row.proposed) << "the row proposes what it says";
    QApplication::sendEvent(form.get(), &enter);
    EXPECT_EQ(enter.isAccepted(), taken) << "whether the drag is taken";
    if (taken) {
        // A new event's drop action starts as the proposed one, so a window that accepted without
        // choosing would leave Move here in the rows that propose it.
        EXPECT_EQ(enter.dropAction(), row.taken) << "the action the drag is told";
    }
    // A separate event with its own accepted flag and action: what was answered to the enter does
    // not carry over, so the window must answer again.
    QDragMoveEvent move(where, row.offered, &data, Qt::LeftButton, row.modifiers);
    QApplication::sendEvent(form.get(), &move);
    EXPECT_EQ(move.isAccepted(), taken) << "whether the move over the window is taken";
    if (taken) {
        EXPECT_EQ(move.dropAction(), row.taken) << "the action the move is told";
    }
    QDropEvent drop(QPointF(where), row.offered, &data, Qt::LeftButton, row.modifiers);
    QApplication::sendEvent(form.get(), &drop);
    EXPECT_EQ(drop.isAccepted(), taken) << "whether the drop is taken";
    if (!taken) {
        QApplication::processEvents();
        EXPECT_TRUE(desktop.messages.isEmpty());
        return;
    }
    // The source reads this action after the drop to decide what to do with its file.
    EXPECT_EQ(drop.dropAction(), row.taken) << "the action the source is told";
    ASSERT_TRUE(EventuallyEqual([&] { return desktop.messages; }, QStringList{"Finished"},
                                "the messages of the open"));
    EXPECT_EQ(form->RE1->content(), "the first journal");
}

// With Move proposed, Copy is taken if offered, otherwise Link; with Move alone on offer, the drag
// is refused. The last row needs no Shift, since Move is then the only action Qt can propose.
INSTANTIATE_TEST_SUITE_P(
    Window, DropAction,
    testing::Values(DropActionCase{"MoveProposedCopyOffered", Qt::MoveAction | Qt::CopyAction,
                                   Qt::ShiftModifier, Qt::MoveAction, Qt::CopyAction},
                    DropActionCase{"CopyProposed", Qt::CopyAction | Qt::MoveAction, Qt::NoModifier,
                                   Qt::CopyAction, Qt::CopyAction},
                    DropActionCase{"MoveProposedLinkOffered", Qt::MoveAction | Qt::LinkAction,
                                   Qt::ShiftModifier, Qt::MoveAction, Qt::LinkAction},
                    DropActionCase{"OnlyMoveOffered", Qt::MoveAction, Qt::NoModifier,
                                   Qt::MoveAction, Qt::IgnoreAction}),
    [](const testing::TestParamInfo<DropActionCase>& row) { return std::string(row.param.name); });

struct CommandLineCase {
    const char* name;
    // The whole list as a program receives it, with the program's name first.
    QStringList arguments;
    ui::CommandLine::Action action;
    const char* journal;
    // A piece of the error's text, for Error.
    const char* error;

    friend void PrintTo(const CommandLineCase& row, std::ostream* os) { *os << row.name; }
};

class CommandLineTest : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineTest, Parses) {
    const CommandLineCase& row = GetParam();
    const ui::CommandLine line = ui::ParseCommandLine(row.arguments);
    EXPECT_EQ(line.action, row.action);
    EXPECT_EQ(line.journal, QString::fromLatin1(row.journal));
    // Only a piece of the message is compared, so its wording can change around the part that
    // matters; a failure prints it whole.
    EXPECT_TRUE(line.error.contains(QString::fromLatin1(row.error))) << line.error.toStdString();
}

using Action = ui::CommandLine::Action;
// The rows fix which rule wins. Help is chosen even after an option that is not known, and "--"
// turns what follows into a name, so "--", "--help" runs with a journal called "--help". A lone
// "-" is a name too, not an option.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLineTest,
    testing::Values(
        CommandLineCase{"NoArgumentsStartsAsUsual", {"quillmere"}, Action::Run, "", ""},
        CommandLineCase{"OneJournal", {"quillmere", "logs/a.dat"}, Action::Run, "logs/a.dat", ""},
        CommandLineCase{"HelpWinsOverUnknownOptions",
                        {"quillmere", "-platform", "--help"},
                        Action::Help,
                        "",
                        ""},
        CommandLineCase{"ShortHelp", {"quillmere", "-h"}, Action::Help, "", ""},
        CommandLineCase{"Version", {"quillmere", "a.dat", "--version"}, Action::Version, "", ""},
        CommandLineCase{
            "UnknownOption", {"quillmere", "--frobnicate"}, Action::Error, "", "--frobnicate"},
        CommandLineCase{"TwoJournals",
                        {"quillmere", "a.dat", "b.dat"},
                        Action::Error,
                        "",
                        "one journal at a time"},
        CommandLineCase{
            "DashDashEndsOptions", {"quillmere", "--", "--help"}, Action::Run, "--help", ""},
        CommandLineCase{"LoneDashIsAName", {"quillmere", "-"}, Action::Run, "-", ""}),
    [](const testing::TestParamInfo<CommandLineCase>& row) { return std::string(row.param.name); });

// Options the window system takes for itself are left out before the early parse, so that only
// a real mistake stops the program before a window could be shown.
TEST(CommandLineBeforeTheWindowSystem, LeavesOutOnlyItsOwnOptions) {
    // Each case pairs a full argument list with what must remain of it, in the same order and with
    // the program's name still first.
    const struct {
        QStringList arguments;
        QStringList kept;
    } cases[] = {
        {{"quillmere", "-platform", "xcb", "a.dat"}, {"quillmere", "a.dat"}},
        {{"quillmere", "--style=fusion", "-reverse", "--bad-option"},
         {"quillmere", "--bad-option"}},
        {{"quillmere", "-display", ":1", "--platformtheme", "gtk3", "-h"}, {"quillmere", "-h"}},
        {{"quillmere", "-stylesheet", "a.qss", "-style"}, {"quillmere"}},
        // Names that only begin like one of its options are ours to refuse.
        {{"quillmere", "-platformx", "-styles=x", "--reversed"},
         {"quillmere", "-platformx", "-styles=x", "--reversed"}},
        {{"quillmere", "--", "-platform", "xcb"}, {"quillmere", "--", "-platform", "xcb"}},
        {{"quillmere", "a.dat", "--", "-reverse"}, {"quillmere", "a.dat", "--", "-reverse"}},
    };
    // An option with a separate value takes the next argument along: "-platform", "xcb", "a.dat"
    // leaves "a.dat". One written with "=" takes only itself, "-reverse" has no value, and a final
    // "-style" with nothing after it is still dropped. From "--" on, everything is kept, even
    // "-platform".
    for (const auto& c : cases) {
        EXPECT_EQ(ui::WithoutWindowSystemOptions(c.arguments), c.kept)
            << c.arguments.join(QLatin1Char(' ')).toStdString();
    }
}

}  // namespace
