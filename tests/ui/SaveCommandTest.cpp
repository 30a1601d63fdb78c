/*
 * Drives the window's Save command against real files in a temporary folder, then checks the bytes
 * on disk, the error boxes and the state the window comes back to. A test opens a journal, queues
 * the file dialog's answer in desktop.fileAnswers, clicks Save and waits for IsSaving() to turn
 * false; the answer must be queued before the click. Awkward targets such as hard links, foreign
 * owners, locked folders and FIFOs go through this same path, with scoped guards making the system
 * calls fail. Guards are released in an order that lets the save end and the folder be emptied.
 */
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QPushButton>
#include <QRegularExpression>
#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "FormFixture.h"
#include "HeldJob.h"
#include "journal/RtfWriter.h"
#include "support/ScopedCapabilityDrop.h"
#include "support/ScopedFileFaults.h"
#include "support/ScopedResourceLimit.h"
#include "support/ScopedSignalAction.h"
#include "support/StringSink.h"
#include "ui/RtfFileSaver.h"

namespace {

// Passes the text through journal::WriteRtf into memory. Comparing a saved file with it shows that
// the file holds that writer's whole output; it does not check the RTF itself.
std::string RtfOf(std::string_view text) {
    StringSink sink;
    journal::WriteRtf(text, sink);
    return sink.bytes();
}

class SaveCommand : public FormFixture {
protected:
    // An answer of std::nullopt stands for a dismissed dialog. A failed ASSERT_TRUE here returns
    // only from this helper: the test is marked as failed, but its body goes on with the lines
    // after the call.
    void save(const std::optional<QString>& answer) {
        desktop.fileAnswers.push_back(answer);
        form->btnSaveClick();
        ASSERT_TRUE(Eventually([&] { return !form->IsSaving(); }, "the save to end",
                               std::chrono::seconds(60)));
    }
    // Everything in the folder but the journals, so that stray files show.
    QStringList savedFiles() const {
        // Hidden entries are included so that a temporary file with a leading dot shows too. The
        // lookahead drops names ending in .dat: "journal.dat" goes, "journal.txt" stays.
        // QDir::Files leaves out folders and FIFOs, and sorting by name lets tests compare with a
        // literal list.
        return QDir(dir.path())
            .entryList({"*"}, QDir::Files | QDir::Hidden, QDir::Name)
            .filter(QRegularExpression(QStringLiteral("^(?!.*\\.dat$)")));
    }
};

TEST_F(SaveCommand, OffersJournalNameInItsFolderAndWritesRtf) {
    // Cyrillic letters, braces and a backslash cannot stand in RTF as they are, so this text needs
    // the writer's escapes.
    ASSERT_TRUE(open(writeJournal("journal.dat", JournalBytes(u"Журнал {1}\r\nline \\two"))));
    save(dir.filePath("journal.txt"));

    const platform::FileDialogSettings& shown = desktop.dialogsShown.back();
    EXPECT_EQ(shown.purpose, platform::FileDialogSettings::Purpose::Save);
    EXPECT_EQ(shown.filter, QStringLiteral("Text files|*.txt"));
    EXPECT_EQ(shown.defaultSuffix, QStringLiteral("txt"));
    EXPECT_EQ(shown.initialDir, dir.path());
    EXPECT_EQ(shown.fileName, QStringLiteral("journal.txt"));

    const std::string saved = ReadFile(dir.filePath("journal.txt"));
    // The expected text is taken from the viewer, not from the journal's source, because a save
    // writes what the window shows.
    EXPECT_EQ(saved, RtfOf(form->RE1->content()));
    EXPECT_TRUE(saved.starts_with("{\\rtf1"));
    EXPECT_TRUE(desktop.errors.isEmpty());
    EXPECT_EQ(desktop.cursorDepth, 0);
}

TEST_F(SaveCommand, CancelWritesNothing) {
    ASSERT_TRUE(open(writeJournal("journal.dat", JournalBytes(u"text"))));
    save(std::nullopt);
    EXPECT_TRUE(savedFiles().isEmpty());
    EXPECT_TRUE(desktop.errors.isEmpty());
}

TEST_F(SaveCommand, BeforeAnyJournalDialogHasNoDefaultsAndNothingIsWritten) {
    // A path is answered although there is nothing to save, so an empty folder afterwards shows
    // that the answer alone creates no file.
    save(dir.filePath("out.txt"));
    EXPECT_TRUE(desktop.dialogsShown.back().initialDir.isEmpty());
    EXPECT_TRUE(desktop.dialogsShown.back().fileName.isEmpty());
    EXPECT_TRUE(savedFiles().isEmpty());
    EXPECT_TRUE(desktop.errors.isEmpty());
}

// A successful open is not enough for a file to be written. With an empty viewer the test expects
// no file at all, rather than a document without text, and no error box.
TEST_F(SaveCommand, EmptyViewerAfterOpenWritesNothing) {
    ASSERT_TRUE(open(writeJournal("noise.dat", "ABC")));
    save(dir.filePath("noise.txt"));
    EXPECT_TRUE(savedFiles().isEmpty());
    EXPECT_TRUE(desktop.errors.isEmpty());
}

TEST_F(SaveCommand, ReplacesExistingFileWithoutAsking) {
    ASSERT_TRUE(open(writeJournal("journal.dat", JournalBytes(u"new text"))));
    WriteFile(dir.filePath("journal.txt"), "earlier file");
    save(dir.filePath("journal.txt"));
    EXPECT_EQ(ReadFile(dir.filePath("journal.txt")), RtfOf("new text"));
    // Besides the new bytes, the folder must hold this one name: a temporary file left by the
    // replacement would be listed as well.
    EXPECT_EQ(savedFiles(), QStringList{"journal.txt"});
    EXPECT_TRUE(desktop.errors.isEmpty());
}

TEST_F(SaveCommand, FolderThatCannotHoldFilesReportsCannotCreate) {
    ASSERT_TRUE(open(writeJournal("journal.dat", JournalBytes(u"text"))));
    // A regular file where the folder should be: no user, root included, can create in it.
    WriteFile(dir.filePath("notafolder"), "");
    const QString path = dir.filePath("notafolder/journal.txt");
    save(path);
    EXPECT_EQ(desktop.errors, QStringList{"Cannot create file " + path + "."});
    // The file standing where the folder should be has no .dat ending, so savedFiles() lists it;
    // nothing may appear beside it.
    EXPECT_EQ(savedFiles(), QStringList{"notafolder"});
    EXPECT_EQ(form->RE1->content(), "text");
}

TEST_F(SaveCommand, WriteFailingMidwayLeavesEarlierFileIntact) {
    std::u16string text;
    // 3000 lines of 23 characters give 69,000 characters, far beyond the 4096 bytes allowed below.
    // The journal itself is written before the limit is set, since the limit would stop that write
    // too.
    for (int line = 0; line < 3000; ++line) text += u"a line of the journal\r\n";
    ASSERT_TRUE(open(writeJournal("journal.dat", JournalBytes(text))));
    WriteFile(dir.filePath("journal.txt"), "earlier file");

    // Files may grow to 4 KiB only: the write fails partway through the document.
    {
        // Growing a file past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process; once
        // ignored, the write fails with EFBIG instead. This guard is declared before the limit so
        // that it is destroyed after it, and the signal stays ignored for as long as the limit
        // holds.
        const ScopedSignalAction ignored(SIGXFSZ, SIG_IGN);
        const ScopedResourceLimit limit(RLIMIT_FSIZE, 4096);
        ASSERT_TRUE(ignored.applied() && limit.applied());
        save(dir.filePath("journal.txt"));
    }

    EXPECT_EQ(desktop.errors, QStringList{"Failed to Save Stream."});
    EXPECT_EQ(ReadFile(dir.filePath("journal.txt")), "earlier file");
    EXPECT_EQ(savedFiles(), QStringList{"journal.txt"});
    // The failed save must not touch the viewer. The text is ASCII, so its 69,000 UTF-16 units are
    // also its length in characters or UTF-8 bytes.
    EXPECT_EQ(form->RE1->textLength(), static_cast<std::int64_t>(text.size()));
}

// Sets a folder's mode for as long as it lives, so that the temporary folder can be removed.
class ScopedFolderMode {
public:
    ScopedFolderMode(const QByteArray& folder, mode_t mode) : folder_(folder) {
        applied_ = ::chmod(folder_.constData(), mode) == 0;
    }
    // Sets 0700 rather than the mode found at the start: the owner needs read, write and search
    // rights to empty the folder. It runs even if the constructor's chmod failed.
    ~ScopedFolderMode() { ::chmod(folder_.constData(), 0700); }
    bool applied() const { return applied_; }

private:
    QByteArray folder_;
    bool applied_ = false;
};

// Makes a folder immutable for as long as it lives: no entry can be made, renamed or removed in
// it, by root neither, while the files in it stay writable. Needs CAP_LINUX_IMMUTABLE and a file
// system that keeps the flag.
class ScopedImmutableFolder {
public:
    // The descriptor stays open for the object's whole life, so that the destructor clears the
    // flag on the same folder. If the open fails, fd_ is negative and the && below keeps
    // setImmutable() from being called on it.
    explicit ScopedImmutableFolder(const QByteArray& folder)
        : fd_(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        applied_ = fd_ >= 0 && setImmutable(true);
    }
    ~ScopedImmutableFolder() {
        // The flag is cleared only if this object set it, and before the descriptor it needs is
        // closed. While it is set, the folder can be neither emptied nor removed.
        if (applied_) setImmutable(false);
        if (fd_ >= 0) ::close(fd_);
    }
    bool applied() const { return applied_; }

private:
    // Reads the flags, changes the one bit and writes them back, so that other flags of the folder
    // stay as they were. Returns false when either ioctl fails, for example on a file system
    // without such flags or without the capability.
    bool setImmutable(bool on) {
        int flags = 0;  // the kernel reads and writes an int, whatever the ioctl's name says
        if (::ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) return false;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        return ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }

    int fd_;
    bool applied_ = false;
};

// chown takes bare numbers, so no account with these ids has to exist on the machine.
constexpr uid_t kOtherUser = 4321;
constexpr gid_t kOtherGroup = 4321;

// The bytes the target must hold after the save: the whole new document or the whole earlier file.
// A mixture of the two matches neither and fails the test.
enum class OnDisk { NewDocument, EarlierFile };

enum class Failure {
    None,
    // Files may grow to 4 KiB only while saving, so that the write fails partway.
    FileSizeLimit,
    // The first write of the document fails with ENOSPC.
    DiskFull,
};

// Declared ahead because the two types need each other: SaveCase holds a pointer to a function
// that takes the fixture, and the fixture takes SaveCase as its parameter type.
class SaveOverExistingFile;

struct SaveCase {
    const char* name;
    // Arranges the target and its folder; returns why the row cannot run here, or nothing.
    std::string (*arrange)(SaveOverExistingFile& test);
    Failure failure;
    OnDisk onDisk;
    // Names the target must have afterwards. A value above 1 also makes the test read the file
    // through otherName().
    nlink_t links;
    // Written into the target rather than replacing it: the inode stays.
    bool inPlace;
    // Text of the one error box expected, or an empty string when there must be none.
    const char* error;

    // GoogleTest finds this function by argument lookup and prints the row's name instead of the
    // raw bytes of the struct.
    friend void PrintTo(const SaveCase& row, std::ostream* os) { *os << row.name; }
};

// The target lies in a subfolder of its own, so that a row can lock that folder while the journal
// beside it stays out of reach of the change. The members are public because the arranging
// functions are not members.
class SaveOverExistingFile : public SaveCommand, public testing::WithParamInterface<SaveCase> {
public:
    QString folder() const { return dir.filePath("out"); }
    QString target() const { return dir.filePath("out/journal.txt"); }
    QString otherName() const { return dir.filePath("out/other name.txt"); }
    // System calls need the name in the file system's encoding. Callers use constData() on the
    // returned temporary within one expression, which keeps the bytes alive until the call
    // returns.
    static QByteArray native(const QString& path) { return QFile::encodeName(path); }

    // Filled by the arranging functions and kept until the fixture goes. Members of a derived
    // class are destroyed before those of its bases, so the folder can be written again by the
    // time the temporary folder is removed.
    std::optional<ScopedFolderMode> folderMode;
    std::optional<ScopedImmutableFolder> immutable;
    // Only a request: the right is dropped by the test body around the save, because the arranging
    // function still needs it for its own chown.
    bool withoutChownRight = false;
};

std::string Plain(SaveOverExistingFile&) {
    return {};
}
std::string HardLinked(SaveOverExistingFile& test) {
    if (::link(test.native(test.target()).constData(), test.native(test.otherName()).constData()) !=
        0) {
        return "cannot make a hard link here";
    }
    return {};
}
std::string OwnedByAnotherUser(SaveOverExistingFile& test) {
    if (::chown(test.native(test.target()).constData(), kOtherUser, kOtherGroup) != 0) {
        return "only root can give a file to another user";
    }
    return {};
}
std::string OwnerThatCannotBeKept(SaveOverExistingFile& test) {
    // Root hands the file to another user, then saves without the right to do the same.
    test.withoutChownRight = true;
    return OwnedByAnotherUser(test);
}
std::string FolderWithoutWritePermission(SaveOverExistingFile& test) {
    // With 0500 the owner can list and enter the folder but not add to it, while the file inside
    // stays writable.
    test.folderMode.emplace(test.native(test.folder()), 0500);
    if (!test.folderMode->applied()) return "cannot change the folder's mode";
    // Root passes this check whatever the mode says. The folder would then accept a temporary file
    // and the row would not test what it is named for, so it is skipped.
    if (::access(test.native(test.folder()).constData(), W_OK) == 0) {
        return "permission bits do not stop this user (root) from adding to the folder";
    }
    return {};
}
std::string ImmutableFolder(SaveOverExistingFile& test) {
    test.immutable.emplace(test.native(test.folder()));
    if (!test.immutable->applied()) {
        return "cannot make the folder immutable (needs CAP_LINUX_IMMUTABLE and ext4 or alike)";
    }
    return {};
}

TEST_P(SaveOverExistingFile, KeepsWhatTheUserSetUp) {
    std::u16string text;
    for (int line = 0; line < 3000; ++line) text += u"a line of the journal\r\n";
    ASSERT_TRUE(open(writeJournal("journal.dat", JournalBytes(text))));
    ASSERT_TRUE(QDir(dir.path()).mkdir("out"));
    WriteFile(target(), "earlier file");
    // 0640 is neither the usual 0644 of a new file nor the 0600 of a private temporary one, so a
    // mode that was not carried over shows.
    ASSERT_EQ(::chmod(native(target()).constData(), 0640), 0);

    const std::string skip = GetParam().arrange(*this);
    if (!skip.empty()) GTEST_SKIP() << skip;
    // Taken after the arrangement, which may have changed the owner or the link count, so that
    // only changes made by the save count as differences.
    struct stat before {};
    ASSERT_EQ(::stat(native(target()).constData(), &before), 0);

    {
        // The guards in this block surround the save alone. They are gone before the results are
        // read and the expected document is built.
        std::optional<ScopedCapabilityDrop> noChown;
        if (withoutChownRight) {
            noChown.emplace(CAP_CHOWN);
            ASSERT_TRUE(noChown->applied());
        }
        std::optional<ScopedSignalAction> ignored;
        std::optional<ScopedResourceLimit> limit;
        if (GetParam().failure == Failure::FileSizeLimit) {
            ignored.emplace(SIGXFSZ, SIG_IGN);
            limit.emplace(RLIMIT_FSIZE, 4096);
            ASSERT_TRUE(ignored->applied() && limit->applied());
        }
        // The number picks the write that fails, counted from 1: DiskFull fails the first, and 0
        // in the other rows fails none.
        const ScopedFileFaults faults(
            {.failingWrite = GetParam().failure == Failure::DiskFull ? 1 : 0,
             .writeError = ENOSPC});
        save(target());
    }

    const std::string document = RtfOf(form->RE1->content());
    const std::string onDisk = ReadFile(target());
    switch (GetParam().onDisk) {
        case OnDisk::NewDocument:
            // Compared with EXPECT_TRUE so that a mismatch reports a size instead of printing two
            // documents of some 69,000 characters.
            EXPECT_TRUE(onDisk == document) << "holds " << onDisk.size() << " bytes";
            break;
        case OnDisk::EarlierFile:
            EXPECT_EQ(onDisk, "earlier file");
            break;
    }
    struct stat after {};
    ASSERT_EQ(::stat(native(target()).constData(), &after), 0);
    EXPECT_EQ(after.st_nlink, GetParam().links);
    // A file put in place by rename brings a new inode, a rewritten one keeps its own. Failed rows
    // expect true as well: in PlainFileWriteFails nothing was replaced, so the earlier inode is
    // still there.
    EXPECT_EQ(after.st_ino == before.st_ino, GetParam().inPlace);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode);
    QStringList names{"journal.txt"};
    if (GetParam().links > 1) {
        names.append("other name.txt");
        // Had the save replaced the target, this name would still show the earlier bytes while the
        // target showed the new ones.
        EXPECT_EQ(ReadFile(otherName()), onDisk);
    }
    // Lists hidden files too, so a temporary of any name is seen. The expected names are already
    // in the order that QDir::Name gives.
    EXPECT_EQ(QDir(folder()).entryList(QDir::Files | QDir::Hidden, QDir::Name), names);
    const QString error = QString::fromLatin1(GetParam().error);
    EXPECT_EQ(desktop.errors, error.isEmpty() ? QStringList() : QStringList{error});
}

constexpr const char* kWriteFailed = "Failed to Save Stream.";

// Among the rows that succeed, only PlainFile and OwnedByAnotherUser expect a new inode. In the
// others a replacement would lose the owner or the second name, or the folder takes no new entry.
// The row names become part of the test names, so they must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Targets, SaveOverExistingFile,
    testing::Values(SaveCase{"PlainFile", Plain, Failure::None, OnDisk::NewDocument, 1, false, ""},
                    SaveCase{"OwnedByAnotherUser", OwnedByAnotherUser, Failure::None,
                             OnDisk::NewDocument, 1, false, ""},
                    SaveCase{"OwnerThatCannotBeKept", OwnerThatCannotBeKept, Failure::None,
                             OnDisk::NewDocument, 1, true, ""},
                    SaveCase{"HardLinked", HardLinked, Failure::None, OnDisk::NewDocument, 2, true,
                             ""},
                    SaveCase{"FolderWithoutWritePermission", FolderWithoutWritePermission,
                             Failure::None, OnDisk::NewDocument, 1, true, ""},
                    SaveCase{"ImmutableFolder", ImmutableFolder, Failure::None, OnDisk::NewDocument,
                             1, true, ""},
                    SaveCase{"PlainFileWriteFails", Plain, Failure::FileSizeLimit,
                             OnDisk::EarlierFile, 1, true, kWriteFailed},
                    SaveCase{"PlainFileDiskFull", Plain, Failure::DiskFull, OnDisk::EarlierFile, 1,
                             true, kWriteFailed},
                    // Written in place, the document is copied in only once it is whole.
                    SaveCase{"HardLinkedWriteFails", HardLinked, Failure::FileSizeLimit,
                             OnDisk::EarlierFile, 2, true, kWriteFailed},
                    SaveCase{"HardLinkedDiskFull", HardLinked, Failure::DiskFull,
                             OnDisk::EarlierFile, 2, true, kWriteFailed},
                    SaveCase{"OwnerThatCannotBeKeptDiskFull", OwnerThatCannotBeKept,
                             Failure::DiskFull, OnDisk::EarlierFile, 1, true, kWriteFailed},
                    SaveCase{"FolderWithoutWritePermissionDiskFull", FolderWithoutWritePermission,
                             Failure::DiskFull, OnDisk::EarlierFile, 1, true, kWriteFailed},
                    SaveCase{"ImmutableFolderDiskFull", ImmutableFolder, Failure::DiskFull,
                             OnDisk::EarlierFile, 1, true, kWriteFailed}),
    [](const testing::TestParamInfo<SaveCase>& row) { return std::string(row.param.name); });

// The rule compares character codes, with the full stop at 0x2E. A slash is 0x2F and letters are
// higher, so they get a stop; a dash is 0x2D and gets none, nor does a full stop itself. An empty
// message has no last character and stays empty.
TEST(WithFullStop, AddsOneWhenLastCharacterSortsAfterIt) {
    const struct {
        const char* message;
        const char* shown;
    } cases[] = {
        {"Failed to Save Stream", "Failed to Save Stream."},
        {"Cannot create file /a/b.txt", "Cannot create file /a/b.txt."},
        {"Cannot create file /a/b/", "Cannot create file /a/b/."},
        {"Ends with a stop.", "Ends with a stop."},
        {"Ends with a dash -", "Ends with a dash -"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ui::WithFullStop(QString::fromLatin1(c.message)), QString::fromLatin1(c.shown));
    }
}

// A save stopped part way, at its start or once everything is written but before it replaces
// the file, leaves the earlier file byte for byte and nothing beside it.
TEST_F(SaveCommand, StoppedSaveLeavesTheEarlierFileAndNoTemporary) {
    const QString path = dir.filePath("journal.txt");
    const std::string text(10'000'000, 'x');
    // The three points are the first question at 0, one at 4,194,304 on the way, and the last at
    // 10,000,000, when the whole text has been written.
    for (const std::size_t stopAt : {std::size_t{0}, std::size_t{4} << 20, text.size()}) {
        SCOPED_TRACE("stopped at " + std::to_string(stopAt));
        // Written anew in each round, so that damage from one round cannot pass into the next.
        WriteFile(path, "the earlier file");
        std::size_t lastAsked = 0;
        const ui::RtfFileSaver::Outcome outcome =
            ui::RtfFileSaver::save(path, text, [&](std::size_t written) {
                lastAsked = written;
                // False means stop. With stopAt at 0 the very first question, asked at 0, already
                // gets it.
                return written < stopAt;
            });
        EXPECT_EQ(outcome, ui::RtfFileSaver::Outcome::Cancelled);
        // Equality checks two things: the saver asked at exactly this count, and it did not ask
        // again at a higher one after being told to stop.
        EXPECT_EQ(lastAsked, stopAt);
        EXPECT_EQ(ReadFile(path), "the earlier file");
        EXPECT_EQ(savedFiles(), QStringList{"journal.txt"});
        EXPECT_TRUE(ui::RtfFileSaver::MessageFor(outcome, path).isEmpty()) << "no error box";
    }
}

TEST_F(SaveCommand, SaveRunsBesideTheWindowWithItsCommandsDisabled) {
    ASSERT_TRUE(open(writeJournal("journal.dat", JournalBytes(u"some text"))));
    desktop.fileAnswers.push_back(dir.filePath("journal.txt"));
    form->btnSaveClick();
    // Started, not done: the file is written on another thread while the window goes on.
    EXPECT_TRUE(form->IsSaving());
    EXPECT_FALSE(form->btnOpen->isEnabled());
    EXPECT_FALSE(form->btnSave->isEnabled());
    // The depth goes from 0 to 1 and back to 0, which shows that the cursor set for the save is
    // taken back exactly once.
    EXPECT_EQ(desktop.cursorDepth, 1);
    ASSERT_TRUE(Eventually([&] { return !form->IsSaving(); }, "the save to end"));
    EXPECT_TRUE(form->btnSave->isEnabled());
    EXPECT_EQ(desktop.cursorDepth, 0);
    EXPECT_EQ(ReadFile(dir.filePath("journal.txt")), RtfOf("some text"));
}

// Esc in the last moment before the document goes into place still stops the save: both names
// of a hard-linked file keep the earlier bytes.
TEST_F(SaveCommand, EscapeOnceTheDocumentIsWrittenLeavesAHardLinkedFile) {
    ASSERT_TRUE(open(writeJournal("journal.dat", JournalBytes(u"new text"))));
    const QString target = dir.filePath("journal.txt");
    const QString other = dir.filePath("other name.txt");
    WriteFile(target, "earlier file");
    ASSERT_EQ(::link(QFile::encodeName(target).constData(), QFile::encodeName(other).constData()),
              0);
    // Must exist before the click, or the save could run past the point where it is to be held.
    // The optional lets the test release it at a chosen moment.
    std::optional<HeldSave> held(std::in_place);
    desktop.fileAnswers.push_back(target);
    form->btnSaveClick();
    const bool reached =
        Eventually([&] { return held->reached(); }, "the whole document to be written");
    // The key is pressed while the save is still held, so the cancel surely comes before the
    // document goes into place. The result of the wait is asserted only after the release, when
    // the save can end.
    QTest::keyClick(form->windowHandle(), Qt::Key_Escape);
    held.reset();
    ASSERT_TRUE(reached);
    ASSERT_TRUE(Eventually([&] { return !form->IsSaving(); }, "the save to end"));

    EXPECT_EQ(ReadFile(target), "earlier file");
    EXPECT_EQ(ReadFile(other), "earlier file");
    EXPECT_EQ(savedFiles(), QStringList({"journal.txt", "other name.txt"}));
    EXPECT_TRUE(desktop.errors.isEmpty());
    EXPECT_TRUE(form->btnSave->isEnabled());
}

// Esc on a Save through the window, once the whole document is written but before it goes
// into place: the earlier file keeps every byte, and the temporary document goes with the save,
// whether it had a name beside the earlier file or none.
struct EscapeCase {
    const char* name;
    // True makes unnamed temporary files unavailable, so the save has to use one with a name in
    // the target's folder.
    bool namedTemporary;

    friend void PrintTo(const EscapeCase& row, std::ostream* os) { *os << row.name; }
};

class EscapedSave : public SaveCommand, public testing::WithParamInterface<EscapeCase> {};

TEST_P(EscapedSave, LeavesTheEarlierFileByteForByteAndNoTemporary) {
    const ScopedFileFaults faults({.noUnnamedTemporary = GetParam().namedTemporary});
    ASSERT_TRUE(open(writeJournal("journal.dat", JournalBytes(u"new text\r\nof the journal"))));
    const QString target = dir.filePath("journal.txt");
    std::string earlier;
    // One of each byte value, 256 in all. Zero bytes, line ends and bytes that are not valid text
    // are among them, so any conversion on the way would show.
    for (int byte = 0; byte < 256; ++byte) earlier += static_cast<char>(byte);
    WriteFile(target, earlier);
    std::optional<HeldSave> held(std::in_place);
    desktop.fileAnswers.push_back(target);
    form->btnSaveClick();
    const bool reached =
        Eventually([&] { return held->reached(); }, "the whole document to be written");
    // Read while the save is held, the only time the temporary file can be seen. With a name it
    // makes two entries with the target; without one, the target stands alone.
    const QStringList whileWritten = savedFiles();
    QTest::keyClick(form->windowHandle(), Qt::Key_Escape);
    held.reset();
    ASSERT_TRUE(reached);
    ASSERT_TRUE(Eventually([&] { return !form->IsSaving(); }, "the save to end"));

    EXPECT_EQ(whileWritten.size(), GetParam().namedTemporary ? 2 : 1)
        << whileWritten.join('|').toStdString();
    EXPECT_TRUE(ReadFile(target) == earlier) << "the earlier file was changed";
    EXPECT_EQ(savedFiles(), QStringList{"journal.txt"}) << "a temporary file is left";
    EXPECT_TRUE(desktop.errors.isEmpty());
    EXPECT_TRUE(form->btnSave->isEnabled());
    EXPECT_EQ(desktop.cursorDepth, 0);
}

INSTANTIATE_TEST_SUITE_P(Temporary, EscapedSave,
                         testing::Values(EscapeCase{"Unnamed", false}, EscapeCase{"Named", true}),
                         [](const testing::TestParamInfo<EscapeCase>& row) {
                             return std::string(row.param.name);
                         });

// Opening a FIFO nobody reads would wait for a reader as long as there is none.
TEST_F(SaveCommand, FifoWithoutReaderCannotBeCreated) {
    // Needed for the way out below: after the reader there closes, a write to the FIFO fails with
    // EPIPE instead of ending the test process.
    const ScopedSignalAction noPipeSignal(SIGPIPE, SIG_IGN);
    ASSERT_TRUE(open(writeJournal("journal.dat", JournalBytes(u"text"))));
    const QString path = dir.filePath("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    desktop.fileAnswers.push_back(path);
    form->btnSaveClick();
    // Kept in a variable rather than asserted at once, because a save still blocked must first be
    // let go.
    const bool ended = Eventually([&] { return !form->IsSaving(); }, "the save to end");
    if (!ended) {
        // A reader that comes and goes lets a blocked open go, so that the window can close.
        const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
        Eventually([&] { return !form->IsSaving(); }, "the save to end after all");
        ::close(reader);
    }
    ASSERT_TRUE(ended);
    EXPECT_EQ(desktop.errors, QStringList{"Cannot create file " + path + "."});
    EXPECT_TRUE(form->btnSave->isEnabled());
}

// A FIFO whose reader takes nothing: Esc, or closing the window, stops the save that waits on
// it within moments.
struct StopCase {
    const char* name;
    bool closeWindow;

    friend void PrintTo(const StopCase& row, std::ostream* os) { *os << row.name; }
};

class SaveToAStuckReader : public SaveCommand, public testing::WithParamInterface<StopCase> {};

TEST_P(SaveToAStuckReader, StopsWhenTold) {
    // Once the reader is closed, a write still blocked fails instead of ending the process.
    const ScopedSignalAction noPipeSignal(SIGPIPE, SIG_IGN);
    std::u16string text;
    for (int line = 0; line < 3000; ++line) text += u"a line of the journal\r\n";
    ASSERT_TRUE(open(writeJournal("journal.dat", JournalBytes(text))));
    const QString path = dir.filePath("pipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    // Opened before the save starts, since a FIFO without a reader is refused, as the test above
    // expects. Nothing is ever read from it.
    const int reader = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    // A page, so that the document cannot fit.
    const int pipeSize = ::fcntl(reader, F_SETPIPE_SZ, 4096);
    ASSERT_GT(pipeSize, 0);

    desktop.fileAnswers.push_back(path);
    form->btnSaveClick();
    // Waits until the unread bytes reach the pipe's capacity. Only then is the save stuck on the
    // reader, so the stop is not tried on a save that is still moving.
    const bool full = Eventually(
        [&] {
            int queued = 0;
            return ::ioctl(reader, FIONREAD, &queued) == 0 && queued >= pipeSize;
        },
        "the pipe to fill");
    if (GetParam().closeWindow) {
        form->close();
    } else {
        QTest::keyClick(form->windowHandle(), Qt::Key_Escape);
    }
    // Measured while the reader is still open. Closing it would end the save by itself and hide
    // one that ignored the stop.
    const bool stopped = Eventually([&] { return !form->IsSaving(); }, "the save to stop",
                                    std::chrono::milliseconds(2000));
    // A write still blocked fails now; it must do so while SIGPIPE is ignored.
    ::close(reader);
    // Gives a save that did not stop the chance to fail on the closed pipe, so that it has ended
    // before an assertion leaves the test.
    if (!stopped) Eventually([&] { return !form->IsSaving(); }, "the save to fail");
    ASSERT_TRUE(full);
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(desktop.errors.isEmpty());
    // Closing the window hides it but does not destroy the form, so its button can be read in both
    // rows.
    EXPECT_TRUE(form->btnSave->isEnabled());
    // savedFiles() does not list the FIFO itself, so an empty list is the right result although
    // "pipe" is still there.
    EXPECT_TRUE(savedFiles().isEmpty()) << "no file beside the FIFO";
}

INSTANTIATE_TEST_SUITE_P(Stops, SaveToAStuckReader,
                         testing::Values(StopCase{"Escape", false}, StopCase{"WindowClosed", true}),
                         [](const testing::TestParamInfo<StopCase>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
