#include "posixio/ReplacingFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <array>
#include <optional>
#include <ostream>
#include <string>

#include "support/JournalFiles.h"
#include "support/ScopedCapabilityDrop.h"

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

// The temporary name is longer than the target's; a name near the limit still has room.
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

    const std::string written = "new bytes";
    {
        std::optional<ScopedCapabilityDrop> dropped;
        if (droppedCapability) {
            dropped.emplace(*droppedCapability);
            ASSERT_TRUE(dropped->applied());
        }
        posixio::ReplacingFile file;
        ASSERT_EQ(file.create(target()), row.createError);
        if (row.createError == 0) {
            Write(file, written);
            if (row.commit) {
                ASSERT_EQ(file.commit(), 0);
            } else {
                file.discard();
            }
            EXPECT_EQ(file.fd(), -1);
        }
    }

    const std::string onDisk = ReadFile(QString::fromStdString(target()));
    EXPECT_EQ(onDisk, row.commit && row.createError == 0 ? written : kEarlier);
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
        ReplaceCase{"ReadOnlyFile", ReadOnlyFile, true, EACCES, true, 1}),
    [](const testing::TestParamInfo<ReplaceCase>& row) { return std::string(row.param.name); });

}  // namespace
