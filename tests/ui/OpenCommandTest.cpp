#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

#include <QFile>
#include <QPushButton>

#include "FormFixture.h"
#include "journal/MemoryBudget.h"
#include "support/ScopedResourceLimit.h"

namespace {

using OpenCommand = FormFixture;

TEST_F(OpenCommand, ShowsJournalWithMessagesInOrder) {
    // Ё has no byte in the table: one report, under the busy cursor, before "Finished".
    const QString path = writeJournal("journal.dat", JournalBytes(u"Hi\r\nЖурнал Ёж"));
    form->Edit1->setText(QStringLiteral("kept"));
    form->FoundPos = 5;

    ASSERT_TRUE(open(path));

    EXPECT_EQ(desktop.messages, QStringList({"Cannot decode 1", "Finished"}));
    EXPECT_EQ(desktop.busyAtMessage, std::vector<bool>({true, false}));
    EXPECT_EQ(desktop.cursorDepth, 0);
    EXPECT_EQ(form->RE1->content(), Cp1251(u"Hi\r\nЖурнал ?ж"));
    EXPECT_TRUE(searchEnabled());
    EXPECT_TRUE(form->Edit1->hasFocus());
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("kept"));
    EXPECT_EQ(form->FoundPos, 5);

    EXPECT_EQ(form->DefaultSaveName, dir.filePath("journal.txt"));
    EXPECT_EQ(form->SaveDialog1.initialDir(), dir.path());
    EXPECT_EQ(form->SaveDialog1.fileName(), QStringLiteral("journal.txt"));
}

TEST_F(OpenCommand, DialogListsDataFilesAndStartsAtLastChoice) {
    const QString path = writeJournal("first.dat", JournalBytes(u"A"));
    ASSERT_TRUE(open(path));
    desktop.fileAnswers.push_back(std::nullopt);
    form->btnOpenClick();

    ASSERT_EQ(desktop.dialogsShown.size(), 2u);
    EXPECT_EQ(desktop.dialogsShown[0].filter, QStringLiteral("Data files|*.dat"));
    EXPECT_EQ(desktop.dialogsShown[0].purpose, platform::FileDialogSettings::Purpose::Open);
    EXPECT_TRUE(desktop.dialogsShown[0].fileName.isEmpty());
    EXPECT_EQ(desktop.dialogsShown[1].fileName, path);
}

TEST_F(OpenCommand, CancelChangesNothing) {
    desktop.fileAnswers.push_back(std::nullopt);
    form->btnOpenClick();
    EXPECT_TRUE(desktop.messages.isEmpty());
    EXPECT_TRUE(form->DefaultSaveName.isEmpty());
    EXPECT_TRUE(form->SaveDialog1.initialDir().isEmpty());
    EXPECT_TRUE(form->SaveDialog1.fileName().isEmpty());
    EXPECT_FALSE(searchEnabled());
    EXPECT_EQ(form->RE1->textLength(), 0);
}

struct FailureCase {
    const char* name;
    // Makes the path to open in `dir`.
    QString (*make)(const QString& dir);
    const char* message;

    // Names the row in test listings instead of dumping its bytes.
    friend void PrintTo(const FailureCase& row, std::ostream* os) { *os << row.name; }
};

QString Missing(const QString& dir) {
    return dir + "/missing.dat";
}
QString Empty(const QString& dir) {
    WriteFile(dir + "/empty.dat", "");
    return dir + "/empty.dat";
}
QString Fifo(const QString& dir) {
    const QString path = dir + "/fifo.dat";
    ::mkfifo(QFile::encodeName(path).constData(), 0600);
    return path;
}
QString Folder(const QString& dir) {
    return dir;
}

class OpenFailure : public FormFixture, public testing::WithParamInterface<FailureCase> {};

TEST_P(OpenFailure, KeepsViewerAndSearchControls) {
    ASSERT_TRUE(open(writeJournal("good.dat", JournalBytes(u"good"))));
    form->FoundPos = 2;
    desktop.messages.clear();

    const QString path = GetParam().make(dir.path());
    ASSERT_TRUE(open(path));

    EXPECT_EQ(desktop.messages, QStringList{QString::fromLatin1(GetParam().message)});
    EXPECT_EQ(desktop.cursorDepth, 0);
    EXPECT_EQ(form->RE1->content(), "good");
    EXPECT_TRUE(searchEnabled());
    EXPECT_EQ(form->FoundPos, 2);
    // The save defaults already follow the new choice.
    EXPECT_EQ(form->DefaultSaveName, path.left(path.size() - 3) + "txt");
}

INSTANTIATE_TEST_SUITE_P(
    Steps, OpenFailure,
    testing::Values(FailureCase{"Missing", Missing, "CreateFile returns INVALID_HANDLE_VALUE"},
                    FailureCase{"Empty", Empty, "CreateFileMapping returns NULL"},
                    FailureCase{"Fifo", Fifo, "CreateFileMapping returns NULL"},
                    FailureCase{"Folder", Folder, "CreateFileMapping returns NULL"}),
    [](const testing::TestParamInfo<FailureCase>& row) { return std::string(row.param.name); });

TEST_F(OpenCommand, FailureBeforeAnyJournalLeavesSearchDisabled) {
    ASSERT_TRUE(open(journalPath("missing.dat")));
    EXPECT_EQ(desktop.messages, QStringList{"CreateFile returns INVALID_HANDLE_VALUE"});
    EXPECT_FALSE(searchEnabled());
    EXPECT_EQ(form->SaveDialog1.fileName(), QStringLiteral("missing.txt"));
}

TEST_F(OpenCommand, SecondOpenReplacesTextAndKeepsSearchState) {
    ASSERT_TRUE(open(writeJournal("one.dat", JournalBytes(u"first journal"))));
    form->Edit1->setText(QStringLiteral("term"));
    form->FoundPos = 6;
    ASSERT_TRUE(open(writeJournal("two.dat", JournalBytes(u"second"))));
    EXPECT_EQ(form->RE1->content(), "second");
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("term"));
    EXPECT_EQ(form->FoundPos, 6);
    EXPECT_EQ(form->SaveDialog1.fileName(), QStringLiteral("two.txt"));
}

TEST_F(OpenCommand, NoDecodableByteShowsEmptyViewerAndFinishes) {
    ASSERT_TRUE(open(writeJournal("noise.dat", "ABC\x05\xFF")));
    EXPECT_EQ(desktop.messages, QStringList{"Finished"});
    EXPECT_EQ(form->RE1->textLength(), 0);
    EXPECT_TRUE(searchEnabled());
}

TEST_F(OpenCommand, ShowsTextUpToFirstZero) {
    ASSERT_TRUE(open(writeJournal("zero.dat", std::string("A\0\0\0B\0", 6))));
    EXPECT_EQ(form->RE1->content(), "A");
}

// A journal whose scan stops early at a report box: 2,000 lines, Ё (which has no byte), then
// 60,000 lines, so that most of it is read after the box is dismissed.
std::u16string LongJournal(std::u16string_view word) {
    std::u16string text;
    const auto addLines = [&](int from, int to) {
        for (int line = from; line < to; ++line) {
            text += word;
            for (char digit : std::to_string(100000 + line).substr(1)) text += char16_t(digit);
            text += u"\r\n";
        }
    };
    addLines(0, 2000);
    text += u'Ё';
    addLines(2000, 62000);
    return text;
}

void Rewrite(const QString& path) {
    // Cut to nothing and written again: nothing is read while it is cut, so no page vanishes
    // under the scan, and the size comes out as before.
    WriteFile(path, JournalBytes(LongJournal(u"new ")));
}
void Append(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    ASSERT_EQ(file.write(JournalBytes(u"appended\r\n").c_str(), 20), 20);
}
void Shorten(const QString& path) {
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 0), 0);
}
void RenameOver(const QString& path) {
    // What log rotation does: a new file takes the name, and the old one lives on, unlinked.
    WriteFile(path + ".new", JournalBytes(LongJournal(u"new ")));
    ASSERT_EQ(
        ::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData()),
        0);
}
void LeaveAlone(const QString&) {}

struct ChangeCase {
    const char* name;
    // Done to the journal while its report box is up.
    void (*change)(const QString& path);
    // The message after the report; "Finished" shows the journal as it was opened, anything
    // else keeps the previous one.
    const char* message;
    // What was appended, which follows the text opened.
    std::u16string_view appended = {};

    friend void PrintTo(const ChangeCase& row, std::ostream* os) { *os << row.name; }
};

constexpr const char* kChanged =
    "The journal was changed by another program while it was being read; it is not shown.";

class JournalChangedWhileRead : public FormFixture,
                                public testing::WithParamInterface<ChangeCase> {};

TEST_P(JournalChangedWhileRead, ShowsOnlyTheTextOfOneVersion) {
    ASSERT_TRUE(open(writeJournal("good.dat", JournalBytes(u"good"))));
    desktop.messages.clear();

    const QString path = writeJournal("long.dat", JournalBytes(LongJournal(u"old ")));
    desktop.onMessage = [&](const QString& message) {
        if (message == QStringLiteral("Cannot decode 1")) {
            GetParam().change(path);
        }
    };
    ASSERT_TRUE(open(path));

    const QString message = QString::fromLatin1(GetParam().message);
    EXPECT_EQ(desktop.messages, QStringList({"Cannot decode 1", message}));
    if (message == QStringLiteral("Finished")) {
        std::u16string expected = LongJournal(u"old ");
        std::replace(expected.begin(), expected.end(), u'Ё', u'?');
        expected += GetParam().appended;
        // Compared whole, but reported by its start: a failure would print megabytes.
        EXPECT_TRUE(
            Eventually([&] { return form->RE1->content() == Cp1251(expected); }, "the text opened"))
            << "shown " << form->RE1->content().size() << " bytes from \""
            << form->RE1->content().substr(0, 24) << "\"";
    } else {
        EXPECT_EQ(form->RE1->content(), "good");
    }
    EXPECT_TRUE(searchEnabled());
    EXPECT_EQ(desktop.cursorDepth, 0);
}

INSTANTIATE_TEST_SUITE_P(
    WhileReportIsUp, JournalChangedWhileRead,
    testing::Values(ChangeCase{"RewrittenToSameSize", Rewrite, kChanged},
                    // What was scanned is read again to tell an append from a rewrite.
                    ChangeCase{"Grown", Append, "Finished", u"appended\r\n"},
                    ChangeCase{"Shortened", Shorten,
                               "The journal was shortened by another program while it was being "
                               "read; it is not shown."},
                    ChangeCase{"RenamedOver", RenameOver, "Finished"},
                    ChangeCase{"Unchanged", LeaveAlone, "Finished"}),
    [](const testing::TestParamInfo<ChangeCase>& row) { return std::string(row.param.name); });

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressSpaceLimitWorks = false;  // the sanitizers reserve terabytes up front
#else
constexpr bool kAddressSpaceLimitWorks = true;
#endif

// What the allocator holds free, once it has given back what it can: address space the process
// has, and room all the same.
rlim_t HeldFree() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
    return static_cast<rlim_t>(::mallinfo2().fordblks);
#else
    return 0;
#endif
}

// Runs `body` with the address space limited to what the process has now plus `extra` bytes.
// The allocator's free memory is taken off what it has, as it is room too: how much it holds
// depends on the tests that ran before in the process (the heap of a big text freed stays
// behind), and `extra` is the same room whatever they were.
template <typename Body>
void WithAddressSpaceHeadroom(rlim_t extra, Body body) {
    QFile status(QStringLiteral("/proc/self/statm"));
    ASSERT_TRUE(status.open(QIODevice::ReadOnly));
    const rlim_t pages = status.readAll().split(' ').first().toULongLong();
    const rlim_t has = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
    const rlim_t heldFree = HeldFree();
    ASSERT_LT(heldFree, has);
    const ScopedResourceLimit limit(RLIMIT_AS, has - heldFree + extra);
    ASSERT_TRUE(limit.applied());
    body();
}

struct MemoryCase {
    const char* name;
    // A journal this large, sparse and all zeros, or all line breaks...
    off_t journalSize;
    bool lineBreaks;
    // ...opened with this much address space to spare.
    rlim_t headroom;
    const char* message;
    // What the viewer shows then.
    const char* shown;

    friend void PrintTo(const MemoryCase& row, std::ostream* os) { *os << row.name; }
};

class ShortOfMemory : public FormFixture, public testing::WithParamInterface<MemoryCase> {};

TEST_P(ShortOfMemory, ShowsWhatFitsOrSaysItDoesNot) {
    if (!kAddressSpaceLimitWorks) GTEST_SKIP() << "address space limits clash with the sanitizer";
    ASSERT_TRUE(open(writeJournal("good.dat", JournalBytes(u"good"))));
    desktop.messages.clear();
    const QString path = journalPath("big.dat");
    if (GetParam().lineBreaks) {
        std::string lineBreaks(static_cast<std::size_t>(GetParam().journalSize), '\0');
        for (std::size_t at = 0; at < lineBreaks.size(); at += 2) {
            lineBreaks[at] = '\n';
        }
        WriteFile(path, lineBreaks);
    } else {
        WriteFile(path, "");
        ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), GetParam().journalSize), 0);
    }

    WithAddressSpaceHeadroom(GetParam().headroom, [&] { ASSERT_TRUE(open(path)); });

    EXPECT_EQ(desktop.messages, QStringList{QString::fromLatin1(GetParam().message)});
    // Compared whole, reported by size: a failure would print megabytes of line breaks.
    EXPECT_TRUE(form->RE1->content() == GetParam().shown)
        << "shown " << form->RE1->textLength() << " bytes, not \"" << GetParam().shown << "\"";
    EXPECT_EQ(desktop.cursorDepth, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ShortOfMemory,
    // No room to map the journal: it is read all the same, as nothing reads the mapping.
    testing::Values(MemoryCase{"NoRoomForTheView", off_t{1} << 30, false, rlim_t{64} << 20,
                               "Finished", ""},
                    // Text this long is decoded on demand, so the index of its 80 million
                    // lines, about 87 MB, is all that grows with it. The view does not map,
                    // the scan's buffers and threads fit, the index does not: nothing here
                    // needs a fresh mapping of its own, so the outcome is the same whether the
                    // room is new address space or what the allocator held free (a 64 MiB
                    // journal kept in memory opened after other tests, its text buffer mapped
                    // and its index in the held heap).
                    MemoryCase{"NoRoomForTheIndex", off_t{160} << 20, true, rlim_t{48} << 20,
                               "Not enough memory to show this journal.", "good"}),
    [](const testing::TestParamInfo<MemoryCase>& row) { return std::string(row.param.name); });

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kFloor = journal::MemoryAllowance::kMemoryMarginFloor;

struct BudgetCase {
    const char* name;
    // What the system is said to have while the journal opens.
    journal::MemoryFigures figures;
    ui::JournalLoader::Keeping keeping;
    bool opens;

    friend void PrintTo(const BudgetCase& row, std::ostream* os) { *os << row.name; }
};

class OpenWithinBudget : public FormFixture, public testing::WithParamInterface<BudgetCase> {};

// A journal of nothing but line breaks needs an index of about twice its size in characters,
// 4 MiB here: an open that would pass the budget ends with a message before it takes the memory,
// where the system would have ended the program.
TEST_P(OpenWithinBudget, AJournalOfLineBreaksOpensOnlyWhereItsIndexFits) {
    const BudgetCase& row = GetParam();
    ASSERT_TRUE(open(writeJournal("good.dat", JournalBytes(u"good"))));
    desktop.messages.clear();
    const journal::MemoryFigures figures = row.figures;
    form->SetMemoryFigures([figures] { return figures; });
    form->TextKeeping = row.keeping;

    ASSERT_TRUE(open(
        writeJournal("breaks.dat", JournalBytes(std::u16string(std::size_t{2} << 20, u'\n')))));

    EXPECT_EQ(desktop.cursorDepth, 0);
    if (!row.opens) {
        EXPECT_EQ(desktop.messages, QStringList{"Not enough memory to show this journal."});
        EXPECT_EQ(form->RE1->content(), "good");
        EXPECT_TRUE(searchEnabled());
        return;
    }
    EXPECT_EQ(desktop.messages, QStringList{"Finished"});
    EXPECT_EQ(form->RE1->textLength(), std::int64_t{2} << 20);
}

INSTANTIATE_TEST_SUITE_P(
    Figures, OpenWithinBudget,
    testing::Values(
        BudgetCase{"FourMegabytes", {4 * kMiB, {}}, ui::JournalLoader::Keeping::OnDemand, false},
        // Room for half the index beside the margin kept free.
        BudgetCase{
            "HalfTheIndex", {kFloor + 2 * kMiB, {}}, ui::JournalLoader::Keeping::OnDemand, false},
        BudgetCase{"HalfTheIndexTextInMemory",
                   {kFloor + 2 * kMiB, {}},
                   ui::JournalLoader::Keeping::InMemory,
                   false},
        BudgetCase{"CgroupNearItsLimit",
                   {64 * kMiB * 1024, {{256 * kMiB, 250 * kMiB, 0}}},
                   ui::JournalLoader::Keeping::AsMemoryAllows,
                   false},
        // The same cgroup whose usage is mostly file cache the kernel drops first.
        BudgetCase{"CgroupFullOfFileCache",
                   {64 * kMiB * 1024, {{256 * kMiB, 250 * kMiB, 200 * kMiB}}},
                   ui::JournalLoader::Keeping::AsMemoryAllows,
                   true},
        BudgetCase{"Plenty", {64 * kMiB * 1024, {}}, ui::JournalLoader::Keeping::OnDemand, true},
        BudgetCase{"NothingKnown", {}, ui::JournalLoader::Keeping::AsMemoryAllows, true}),
    [](const testing::TestParamInfo<BudgetCase>& row) { return std::string(row.param.name); });

}  // namespace
