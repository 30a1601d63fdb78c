#include "posixio/ReplacingFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/JournalFiles.h"
#include "support/ScopedCapabilityDrop.h"
#include "support/ScopedFileFaults.h"
#include "support/ScopedSignalAction.h"

namespace {

class ReplacingFileTest : public testing::Test {
protected:
    std::string path(const char* name) const { return dir.filePath(name).toStdString(); }
    QStringList entries() const {
        return QDir(dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    static void Write(posixio::ReplacingFile& file, std::string_view bytes) {
        ASSERT_EQ(posixio::WriteAll(file.fd(), bytes), 0);
    }

    QTemporaryDir dir;
};

TEST_F(ReplacingFileTest, ReplacesTheFileOnlyOnCommit) {
    WriteFile(dir.filePath("out.txt"), "old");
    {
        posixio::ReplacingFile file;
        ASSERT_EQ(file.create(path("out.txt")), 0);
        Write(file, "new");
        EXPECT_EQ(ReadFile(dir.filePath("out.txt")), "old");
        ASSERT_EQ(file.commit(), 0);
    }
    EXPECT_EQ(ReadFile(dir.filePath("out.txt")), "new");
    EXPECT_EQ(entries(), QStringList{"out.txt"});
}

TEST_F(ReplacingFileTest, UncommittedLeavesTheFileAndNoTemporary) {
    WriteFile(dir.filePath("out.txt"), "old");
    {
        posixio::ReplacingFile file;
        ASSERT_EQ(file.create(path("out.txt")), 0);
        Write(file, "half");
    }
    EXPECT_EQ(ReadFile(dir.filePath("out.txt")), "old");
    EXPECT_EQ(entries(), QStringList{"out.txt"});
}

// The kernel applies the umask of the moment, not one read earlier.
TEST_F(ReplacingFileTest, NewFileGetsTheUsualMode) {
    const struct {
        mode_t mask;
        mode_t mode;
    } cases[] = {{022, 0644}, {077, 0600}, {002, 0664}};
    for (const auto& c : cases) {
        const std::string name = "new" + std::to_string(c.mask) + ".txt";
        const mode_t mask = ::umask(c.mask);
        posixio::ReplacingFile file;
        const int created = file.create(path(name.c_str()));
        ::umask(mask);
        ASSERT_EQ(created, 0);
        ASSERT_EQ(file.commit(), 0);
        struct stat info {};
        ASSERT_EQ(::stat(path(name.c_str()).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, c.mode) << "umask " << std::oct << c.mask;
    }
}

TEST_F(ReplacingFileTest, LinkStaysAndTheFileItNamesIsReplaced) {
    WriteFile(dir.filePath("real.txt"), "old");
    ASSERT_EQ(::symlink("real.txt", path("link.txt").c_str()), 0);
    posixio::ReplacingFile file;
    ASSERT_EQ(file.create(path("link.txt")), 0);
    Write(file, "new");
    ASSERT_EQ(file.commit(), 0);
    EXPECT_TRUE(QFileInfo(dir.filePath("link.txt")).isSymLink());
    EXPECT_EQ(ReadFile(dir.filePath("real.txt")), "new");
    EXPECT_EQ(entries(), QStringList({"link.txt", "real.txt"}));
}

// Renaming over a FIFO or a device would put a plain file in its place: they are written into.
TEST_F(ReplacingFileTest, WritesIntoAFifo) {
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    const int reader = ::open(path("pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    {
        posixio::ReplacingFile file;
        ASSERT_EQ(file.create(path("pipe")), 0);
        Write(file, "through");
        ASSERT_EQ(file.commit(), 0);
    }
    std::array<char, 16> got{};
    EXPECT_EQ(::read(reader, got.data(), got.size()), 7);
    EXPECT_EQ(std::string(got.data(), 7), "through");
    ::close(reader);
    struct stat info {};
    ASSERT_EQ(::lstat(path("pipe").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(entries(), QStringList{"pipe"});
}

// /dev/null cannot be flushed (fsync answers EINVAL); that is no failure.
TEST_F(ReplacingFileTest, WritesIntoADevice) {
    posixio::ReplacingFile file;
    ASSERT_EQ(file.create("/dev/null"), 0);
    Write(file, "gone");
    EXPECT_EQ(file.commit(), 0);
    struct stat info {};
    ASSERT_EQ(::lstat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST_F(ReplacingFileTest, MissingFolderIsReported) {
    posixio::ReplacingFile file;
    EXPECT_EQ(file.create(path("nowhere/out.txt")), ENOENT);
}

TEST_F(ReplacingFileTest, FailedRenameLeavesNoTemporary) {
    WriteFile(dir.filePath("out.txt"), "old");
    posixio::ReplacingFile file;
    ASSERT_EQ(file.create(path("out.txt")), 0);
    Write(file, "new");
    // A folder that is not empty takes the target's name meanwhile: no file can be renamed
    // over it.
    ASSERT_TRUE(QFile::remove(dir.filePath("out.txt")));
    ASSERT_TRUE(QDir(dir.path()).mkpath("out.txt/inside"));
    EXPECT_EQ(file.commit(), EISDIR);
    EXPECT_EQ(entries(), QStringList{"out.txt"});
    EXPECT_EQ(file.fd(), -1);
}

// A name at the limit of 255 bytes still has room for a temporary name beside it.
TEST_F(ReplacingFileTest, ReplacesAFileWithTheLongestName) {
    const std::string name(255, 'n');
    WriteFile(dir.filePath(QString::fromStdString(name)), "old");
    posixio::ReplacingFile file;
    ASSERT_EQ(file.create(path(name.c_str())), 0);
    Write(file, "new");
    ASSERT_EQ(file.commit(), 0);
    EXPECT_EQ(ReadFile(dir.filePath(QString::fromStdString(name))), "new");
    EXPECT_EQ(entries(), QStringList{QString::fromStdString(name)});
}

// Replacing an existing file: what the user set up stays, whichever way the bytes go in.

constexpr uid_t kOtherUser = 4321;
constexpr gid_t kOtherGroup = 4321;
// With a zero byte and a line break, so that any change to the file shows.
const std::string kEarlier("earlier\0file\n", 13);

class ReplaceExisting;

// What goes wrong on the way, as a full disk would have it.
enum class Fault {
    None,
    // The second of three writes fails with ENOSPC.
    WriteFails,
    // Every write succeeds; reserving room in the target fails with ENOSPC.
    ReserveFails,
};

struct ReplaceCase {
    const char* name;
    // Arranges the target and its folder; returns why the row cannot run here, or nothing.
    std::string (*arrange)(ReplaceExisting& test);
    // Committed, or abandoned halfway with discard().
    bool commit;
    // What create() answers; the target is untouched when it is not 0.
    int createError;
    // Written into the target, or not written at all, rather than replaced: the inode stays.
    bool inodeKept;
    nlink_t links;
    Fault fault = Fault::None;
    // As on a file system without unnamed temporary files.
    bool namedTemporary = false;

    friend void PrintTo(const ReplaceCase& row, std::ostream* os) { *os << row.name; }
};

class ReplaceExisting : public ReplacingFileTest, public testing::WithParamInterface<ReplaceCase> {
public:
    ~ReplaceExisting() override {
        // Let the temporary folder go, whatever a row did to it.
        ::chmod(folder().c_str(), 0700);
    }
    std::string folder() const { return path("out"); }
    std::string target() const { return path("out/file"); }
    std::string otherName() const { return path("out/other name"); }

    // Taken out of the effective set while the file is written.
    std::optional<int> droppedCapability;
};

std::string Plain(ReplaceExisting&) {
    return {};
}
std::string HardLinked(ReplaceExisting& test) {
    if (::link(test.target().c_str(), test.otherName().c_str()) != 0) {
        return "cannot make a hard link here";
    }
    return {};
}
// chown clears the set-ID bits of an executable file, root's chown too: they survive only when
// the mode is set after the owner.
std::string OtherOwnerAndSetIdBits(ReplaceExisting& test) {
    if (::chown(test.target().c_str(), kOtherUser, kOtherGroup) != 0) {
        return "only root can give a file to another user";
    }
    if (::chmod(test.target().c_str(), 06750) != 0) {
        return "cannot set the set-ID bits";
    }
    return {};
}
std::string OwnerThatCannotBeKept(ReplaceExisting& test) {
    // Root hands the file to another user, then writes without the right to do the same; the
    // other user lets the group write, so root needs no more rights to write into the file.
    test.droppedCapability = CAP_CHOWN;
    if (::chown(test.target().c_str(), kOtherUser, 0) != 0) {
        return "only root can give a file to another user";
    }
    return {};
}
// Without CAP_DAC_OVERRIDE root meets the permission bits as any user does.
std::string FolderWithoutWritePermission(ReplaceExisting& test) {
    test.droppedCapability = CAP_DAC_OVERRIDE;
    if (::chmod(test.folder().c_str(), 0500) != 0) {
        return "cannot change the folder's mode";
    }
    return {};
}
std::string ReadOnlyFile(ReplaceExisting& test) {
    test.droppedCapability = CAP_DAC_OVERRIDE;
    if (::chmod(test.target().c_str(), 0440) != 0) {
        return "cannot change the file's mode";
    }
    return {};
}

TEST_P(ReplaceExisting, KeepsWhatTheUserSetUp) {
    const ReplaceCase& row = GetParam();
    ASSERT_TRUE(QDir(dir.path()).mkdir("out"));
    WriteFile(QString::fromStdString(target()), kEarlier);
    ASSERT_EQ(::chmod(target().c_str(), 0660), 0);
    const std::string skip = row.arrange(*this);
    if (!skip.empty()) GTEST_SKIP() << skip;
    struct stat before {};
    ASSERT_EQ(::stat(target().c_str(), &before), 0);

    const std::string pieces[] = {"new ", "bytes, longer than ", "the earlier ones"};
    std::string written;
    for (const std::string& piece : pieces) written += piece;
    {
        std::optional<ScopedCapabilityDrop> dropped;
        if (droppedCapability) {
            dropped.emplace(*droppedCapability);
            ASSERT_TRUE(dropped->applied());
        }
        ScopedFileFaults faults({.failingWrite = row.fault == Fault::WriteFails ? 2 : 0,
                                 .writeError = ENOSPC,
                                 .reserveError = row.fault == Fault::ReserveFails ? ENOSPC : 0,
                                 .noUnnamedTemporary = row.namedTemporary});
        posixio::ReplacingFile file;
        ASSERT_EQ(file.create(target()), row.createError);
        if (row.createError == 0) {
            int writeError = 0;
            for (const std::string& piece : pieces) {
                if ((writeError = file.write(piece)) != 0) break;
            }
            EXPECT_EQ(writeError, row.fault == Fault::WriteFails ? ENOSPC : 0);
            if (writeError != 0) {
                // Left to the destructor, as a caller that gives up does.
            } else if (row.commit) {
                ASSERT_EQ(file.commit(), row.fault == Fault::ReserveFails ? ENOSPC : 0);
                EXPECT_EQ(file.fd(), -1);
            } else {
                file.discard();
                EXPECT_EQ(file.fd(), -1);
            }
        }
    }

    const bool replaced = row.commit && row.createError == 0 && row.fault == Fault::None;
    const std::string onDisk = ReadFile(QString::fromStdString(target()));
    EXPECT_EQ(onDisk, replaced ? written : kEarlier);
    struct stat after {};
    ASSERT_EQ(::stat(target().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino == before.st_ino, row.inodeKept);
    EXPECT_EQ(after.st_nlink, row.links);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_mode, before.st_mode) << std::oct << after.st_mode << " " << before.st_mode;
    QStringList names{"file"};
    if (row.links > 1) {
        names.append("other name");
        EXPECT_EQ(ReadFile(QString::fromStdString(otherName())), onDisk);
    }
    EXPECT_EQ(QDir(QString::fromStdString(folder()))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              names);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, ReplaceExisting,
    testing::Values(
        ReplaceCase{"Plain", Plain, true, 0, false, 1},
        ReplaceCase{"PlainDiscarded", Plain, false, 0, true, 1},
        ReplaceCase{"OtherOwnerAndSetIdBits", OtherOwnerAndSetIdBits, true, 0, false, 1},
        ReplaceCase{"OtherOwnerDiscarded", OtherOwnerAndSetIdBits, false, 0, true, 1},
        ReplaceCase{"OwnerThatCannotBeKept", OwnerThatCannotBeKept, true, 0, true, 1},
        ReplaceCase{"HardLinked", HardLinked, true, 0, true, 2},
        ReplaceCase{"FolderWithoutWritePermission", FolderWithoutWritePermission, true, 0, true, 1},
        ReplaceCase{"ReadOnlyFile", ReadOnlyFile, true, EACCES, true, 1},
        ReplaceCase{"PlainNamedTemporary", Plain, true, 0, false, 1, Fault::None, true},
        ReplaceCase{"PlainWriteFails", Plain, true, 0, true, 1, Fault::WriteFails},
        ReplaceCase{"PlainWriteFailsNamedTemporary", Plain, true, 0, true, 1, Fault::WriteFails,
                    true},
        // Written in place, the earlier bytes stay until the new ones are whole and have room.
        ReplaceCase{"HardLinkedNamedTemporary", HardLinked, true, 0, true, 2, Fault::None, true},
        ReplaceCase{"HardLinkedDiscarded", HardLinked, false, 0, true, 2},
        ReplaceCase{"HardLinkedWriteFails", HardLinked, true, 0, true, 2, Fault::WriteFails},
        ReplaceCase{"HardLinkedWriteFailsNamedTemporary", HardLinked, true, 0, true, 2,
                    Fault::WriteFails, true},
        ReplaceCase{"HardLinkedReserveFails", HardLinked, true, 0, true, 2, Fault::ReserveFails},
        ReplaceCase{"OwnerThatCannotBeKeptWriteFails", OwnerThatCannotBeKept, true, 0, true, 1,
                    Fault::WriteFails},
        // The temporary file goes elsewhere ($TMPDIR) and is copied in.
        ReplaceCase{"FolderWithoutWritePermissionWriteFails", FolderWithoutWritePermission, true, 0,
                    true, 1, Fault::WriteFails},
        ReplaceCase{"FolderWithoutWritePermissionReserveFails", FolderWithoutWritePermission, true,
                    0, true, 1, Fault::ReserveFails},
        ReplaceCase{"FolderWithoutWritePermissionNamedTemporary", FolderWithoutWritePermission,
                    true, 0, true, 1, Fault::None, true}),
    [](const testing::TestParamInfo<ReplaceCase>& row) { return std::string(row.param.name); });

// A path as long as a path may be, whatever the length of its last name: the temporary names
// beside it must fit within it too.
struct LimitCase {
    const char* name;
    std::size_t nameLength;
    bool namedTemporary;

    friend void PrintTo(const LimitCase& row, std::ostream* os) { *os << row.name; }
};

class PathAtTheLimit : public ReplacingFileTest, public testing::WithParamInterface<LimitCase> {};

TEST_P(PathAtTheLimit, IsReplaced) {
    const LimitCase& row = GetParam();
    constexpr std::size_t kLength = PATH_MAX - 1;
    // Folders of up to 200 letters fill the path up to the file's name.
    std::string folder = dir.path().toStdString();
    std::size_t left = kLength - folder.size() - 1 - row.nameLength;
    while (left > 0) {
        std::size_t letters = std::min<std::size_t>(200, left - 1);
        if (left - letters - 1 == 1) --letters;  // no room would be left for one more
        ASSERT_GE(letters, 1u);
        folder += "/" + std::string(letters, 'f');
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0) << std::strerror(errno);
        left -= letters + 1;
    }
    const std::string name(row.nameLength, 'n');
    const std::string target = folder + "/" + name;
    ASSERT_EQ(target.size(), kLength);
    {
        const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        ASSERT_EQ(posixio::WriteAll(fd, kEarlier), 0);
        ::close(fd);
    }
    const ScopedFileFaults faults({.noUnnamedTemporary = row.namedTemporary});
    posixio::ReplacingFile file;
    ASSERT_EQ(file.create(target), 0);
    ASSERT_EQ(file.write("new"), 0);
    ASSERT_EQ(file.commit(), 0);
    EXPECT_EQ(ReadFile(QString::fromStdString(target)), "new");
    EXPECT_EQ(QDir(QString::fromStdString(folder))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{QString::fromStdString(name)});
}

INSTANTIATE_TEST_SUITE_P(Paths, PathAtTheLimit,
                         testing::Values(LimitCase{"OneLetter", 1, false},
                                         LimitCase{"Forty", 40, false},
                                         LimitCase{"OneLetterNamedTemporary", 1, true},
                                         LimitCase{"TwoLettersNamedTemporary", 2, true},
                                         LimitCase{"NineNamedTemporary", 9, true},
                                         LimitCase{"TenNamedTemporary", 10, true},
                                         LimitCase{"FortyNamedTemporary", 40, true},
                                         LimitCase{"LongestNameNamedTemporary", 255, true}),
                         [](const testing::TestParamInfo<LimitCase>& row) {
                             return std::string(row.param.name);
                         });

// A signal that ends the process while a temporary file has a name leaves no such name behind.
struct SignalCase {
    const char* name;
    int signal;
    // Raised while the unnamed temporary file is linked in just before the rename, rather than
    // while a named one is written.
    bool whileLinked;
    // ReplacingFiles at work at once.
    int files;
    // The program had a handler of its own, which ends it with exit status 42.
    bool ownHandler;

    friend void PrintTo(const SignalCase& row, std::ostream* os) { *os << row.name; }
};

class SignalDuringSave : public ReplacingFileTest,
                         public testing::WithParamInterface<SignalCase> {};

void EndWith42(int) {
    ::_exit(42);
}

// Runs in the forked child: returns the exit status that says what went wrong, unless the
// signal ends the process first.
int SaveAndRaise(const SignalCase& row, const std::string& folder) {
    struct sigaction action {};
    action.sa_handler = row.ownHandler ? EndWith42 : SIG_DFL;
    sigemptyset(&action.sa_mask);
    if (::sigaction(row.signal, &action, nullptr) != 0) return 2;
    std::vector<std::unique_ptr<posixio::ReplacingFile>> files;
    for (int i = 0; i < row.files; ++i) {
        files.push_back(std::make_unique<posixio::ReplacingFile>());
        if (files.back()->create(folder + "/file" + std::to_string(i)) != 0) return 3;
        if (files.back()->write("new bytes") != 0) return 4;
    }
    // The names must be there for the test to mean anything: each file's own and each
    // named temporary's (only the one being committed, of unnamed ones).
    const auto raiseSignal = [&] {
        const qsizetype names = QDir(QString::fromStdString(folder))
                                    .entryList(QDir::Files | QDir::Hidden | QDir::System)
                                    .size();
        if (names != row.files + (row.whileLinked ? 1 : row.files)) ::_exit(5);
        ::raise(row.signal);
    };
    if (row.whileLinked) {
        posixio::ReplacingFile::SetFaultsForTesting({.whileNamed = raiseSignal});
        files.back()->commit();
    } else {
        posixio::ReplacingFile::SetFaultsForTesting({});
        raiseSignal();
    }
    return 6;
}

TEST_P(SignalDuringSave, RemovesTheTemporaryName) {
    const SignalCase& row = GetParam();
    const std::string folder = path("out");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    QStringList names;
    for (int i = 0; i < row.files; ++i) {
        names.append("file" + QString::number(i));
        WriteFile(QString::fromStdString(folder) + "/" + names.back(), kEarlier);
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        posixio::ReplacingFile::SetFaultsForTesting({.noUnnamedTemporary = !row.whileLinked});
        ::_exit(SaveAndRaise(row, folder));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (row.ownHandler) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 42) << "status " << status;
    } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == row.signal) << "status " << status;
    }
    EXPECT_EQ(QDir(QString::fromStdString(folder))
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              names);
    for (const QString& name : names) {
        EXPECT_EQ(ReadFile(QString::fromStdString(folder) + "/" + name), kEarlier);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalDuringSave,
    testing::Values(SignalCase{"Terminate", SIGTERM, false, 1, false},
                    SignalCase{"Interrupt", SIGINT, false, 1, false},
                    SignalCase{"HangUp", SIGHUP, false, 1, false},
                    SignalCase{"TerminateThreeFiles", SIGTERM, false, 3, false},
                    SignalCase{"TerminateWhileLinked", SIGTERM, true, 1, false},
                    SignalCase{"HangUpWhileLinked", SIGHUP, true, 2, false},
                    SignalCase{"ProgramsOwnHandler", SIGTERM, false, 1, true},
                    SignalCase{"ProgramsOwnHandlerWhileLinked", SIGINT, true, 1, true}),
    [](const testing::TestParamInfo<SignalCase>& row) { return std::string(row.param.name); });

// The signals' actions are the program's own again once no temporary name is left; one the
// program ignores stays ignored meanwhile.
TEST_F(ReplacingFileTest, SignalActionsComeBackWhenNoNameIsLeft) {
    const struct {
        const char* name;
        void (*handler)(int);
        bool caughtMeanwhile;
    } cases[] = {
        {"own handler", EndWith42, true}, {"default", SIG_DFL, true}, {"ignored", SIG_IGN, false}};
    WriteFile(dir.filePath("out.txt"), "old");
    const ScopedFileFaults faults({.noUnnamedTemporary = true});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScopedSignalAction action(SIGTERM, c.handler);
        ASSERT_TRUE(action.applied());
        const auto current = [] {
            struct sigaction now {};
            ::sigaction(SIGTERM, nullptr, &now);
            return now.sa_handler;
        };
        {
            posixio::ReplacingFile first;
            posixio::ReplacingFile second;
            ASSERT_EQ(first.create(path("out.txt")), 0);
            ASSERT_EQ(second.create(path("other.txt")), 0);
            EXPECT_EQ(current() != c.handler, c.caughtMeanwhile);
            first.discard();
            EXPECT_EQ(current() != c.handler, c.caughtMeanwhile) << "one name is still held";
            ASSERT_EQ(second.commit(), 0);
            EXPECT_EQ(current(), c.handler);
        }
        ASSERT_TRUE(QFile::remove(dir.filePath("other.txt")));
    }
    EXPECT_EQ(entries(), QStringList{"out.txt"});
}

// Runs `work` on a thread of its own and waits for it with a deadline. Should it not end (a
// write or an open that blocks), `release` is run to let it go, and the test fails.
template <typename Work>
testing::AssertionResult EndsWithin(std::chrono::milliseconds deadline, Work work,
                                    const std::function<void()>& release) {
    std::future<void> done = std::async(std::launch::async, work);
    if (done.wait_for(deadline) == std::future_status::ready) {
        return testing::AssertionSuccess();
    }
    release();
    done.wait();
    return testing::AssertionFailure() << "still blocked after " << deadline.count() << " ms";
}

TEST_F(ReplacingFileTest, FifoWithoutReaderFailsAtOnce) {
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    int created = -1;
    int reader = -1;
    EXPECT_TRUE(EndsWithin(
        std::chrono::seconds(5),
        [&] {
            posixio::ReplacingFile file;
            created = file.create(path("pipe"));
        },
        [&] { reader = ::open(path("pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }));
    EXPECT_EQ(created, ENXIO);
    if (reader >= 0) ::close(reader);
    EXPECT_EQ(entries(), QStringList{"pipe"});
}

// A reader that never reads: the write waits, asking whether to go on, and stops when told.
TEST_F(ReplacingFileTest, WriteToAStuckReaderStopsWhenTold) {
    const ScopedSignalAction noPipeSignal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    int reader = ::open(path("pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    posixio::ReplacingFile file;
    ASSERT_EQ(file.create(path("pipe")), 0);
    const std::string bytes(4 << 20, 'x');
    std::atomic<int> asked{0};
    int error = -1;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(EndsWithin(
        std::chrono::seconds(5), [&] { error = file.write(bytes, [&] { return ++asked < 4; }); },
        [&] { ::close(std::exchange(reader, -1)); }));
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(error, ECANCELED);
    EXPECT_EQ(asked.load(), 4);
    EXPECT_LT(took, std::chrono::seconds(2));
    file.discard();
    if (reader >= 0) ::close(reader);
}

// A real disk too small for the new document: 1 MiB of tmpfs, when this process may mount one.
class SmallDisk : public ReplacingFileTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        folder_ = path("small");
        ASSERT_EQ(::mkdir(folder_.c_str(), 0700), 0);
        if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=1m") != 0) {
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        }
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    std::string folder_;
    bool mounted_ = false;
};

TEST_F(SmallDisk, HardLinkedFileStaysWhenTheDocumentDoesNotFit) {
    const struct {
        const char* name;
        std::size_t size;
        // Where the full disk shows: writing the temporary file, or reserving room in place.
        bool failsOnWrite;
    } cases[] = {{"temporary does not fit", 800 << 10, true},
                 {"target cannot grow", 600 << 10, false}};
    const std::string target = folder_ + "/file";
    const std::string other = folder_ + "/other name";
    const std::string earlier(300 << 10, 'e');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(QString::fromStdString(target), earlier);
        ASSERT_EQ(::link(target.c_str(), other.c_str()), 0);
        {
            posixio::ReplacingFile file;
            ASSERT_EQ(file.create(target), 0);
            const int written = file.write(std::string(c.size, 'n'));
            EXPECT_EQ(written, c.failsOnWrite ? ENOSPC : 0);
            if (written == 0) {
                EXPECT_EQ(file.commit(), ENOSPC);
            }
        }
        EXPECT_TRUE(ReadFile(QString::fromStdString(target)) == earlier);
        EXPECT_TRUE(ReadFile(QString::fromStdString(other)) == earlier);
        EXPECT_EQ(QDir(QString::fromStdString(folder_))
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList({"file", "other name"}));
        ASSERT_EQ(::unlink(other.c_str()), 0);
    }
}

}  // namespace
