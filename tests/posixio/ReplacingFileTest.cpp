#include "posixio/ReplacingFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <array>
#include <string>

#include "support/JournalFiles.h"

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

TEST_F(ReplacingFileTest, NewFileGetsTheUsualMode) {
    const mode_t mask = ::umask(022);
    posixio::ReplacingFile file;
    ASSERT_EQ(file.create(path("new.txt")), 0);
    ASSERT_EQ(file.commit(), 0);
    ::umask(mask);
    struct stat info {};
    ASSERT_EQ(::stat(path("new.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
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

TEST_F(ReplacingFileTest, MissingFolderIsReported) {
    posixio::ReplacingFile file;
    EXPECT_EQ(file.create(path("nowhere/out.txt")), ENOENT);
}

}  // namespace
