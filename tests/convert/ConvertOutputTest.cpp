// The converter run in this process, so that its output file can be given faults that a full
// disk would cause, and be a FIFO read here.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <future>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "convert/ConvertCommand.h"
#include "support/JournalFiles.h"
#include "support/ScopedFileFaults.h"
#include "support/ScopedSignalAction.h"

namespace {

// A file in memory for standard output or standard error, read back once the run is over.
class MemoryFile {
public:
    MemoryFile() : fd_(::memfd_create("quillmere-convert-test", MFD_CLOEXEC)) {}
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    int fd() const { return fd_; }
    std::string bytes() const {
        std::string all;
        char buffer[4096];
        // Reads at its own offset from 0, because the converter's writes through the same
        // descriptor have left the file position at the end.
        for (off_t at = 0;;) {
            const ssize_t got = ::pread(fd_, buffer, sizeof buffer, at);
            if (got <= 0) return all;
            all.append(buffer, static_cast<std::size_t>(got));
            at += got;
        }
    }

private:
    int fd_;
};

int RunConverter(const std::vector<std::string>& arguments, MemoryFile& out, MemoryFile& err) {
    // The views point into the strings of `arguments`, which must outlive the run.
    const std::vector<std::string_view> views(arguments.begin(), arguments.end());
    return convert::RunCommand(views, out.fd(), err.fd());
}

// HardLinked gives the target a second name, so that the earlier bytes are checked through both.
enum class Output { Plain, HardLinked };

struct FullDiskCase {
    const char* name;
    Output output;
    posixio::ReplacingFile::Faults faults;

    friend void PrintTo(const FullDiskCase& row, std::ostream* os) { *os << row.name; }
};

class ConvertOntoAFullDisk : public testing::TestWithParam<FullDiskCase> {};

TEST_P(ConvertOntoAFullDisk, LeavesTheEarlierOutput) {
    const FullDiskCase& row = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string journal = dir.filePath("a.dat").toStdString();
    const std::string target = dir.filePath("a.txt").toStdString();
    const std::string other = dir.filePath("other.txt").toStdString();
    WriteFile(QString::fromStdString(journal), JournalBytes(u"plain text\r\n"));
    WriteFile(QString::fromStdString(target), "earlier output");
    // Kept in name order, because the listing compared with it at the end is sorted by name.
    QStringList names{"a.dat", "a.txt"};
    if (row.output == Output::HardLinked) {
        ASSERT_EQ(::link(target.c_str(), other.c_str()), 0);
        names.append("other.txt");
    }

    MemoryFile out;
    MemoryFile err;
    int status = 0;
    {
        // The faults object lives for the run alone: the files are set up before it exists and
        // checked after it is gone.
        const ScopedFileFaults faults(row.faults);
        status = RunConverter({"-o", target, journal}, out, err);
    }

    EXPECT_EQ(status, 1);
    EXPECT_EQ(err.bytes(),
              "quillmere-convert: " + target + ": cannot write: No space left on device\n");
    EXPECT_EQ(out.bytes(), "");
    EXPECT_EQ(ReadFile(QString::fromStdString(target)), "earlier output");
    if (row.output == Output::HardLinked) {
        EXPECT_EQ(ReadFile(QString::fromStdString(other)), "earlier output");
    }
    // Hidden and system entries are listed too, so a temporary file left behind shows up as an
    // extra name.
    EXPECT_EQ(QDir(dir.path())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                             QDir::Name),
              names);
}

// Both faults carry ENOSPC, which is why one expected message serves every row.
const posixio::ReplacingFile::Faults kWriteFails{.failingWrite = 1, .writeError = ENOSPC};
const posixio::ReplacingFile::Faults kReserveFails{.reserveError = ENOSPC};

INSTANTIATE_TEST_SUITE_P(
    Outputs, ConvertOntoAFullDisk,
    testing::Values(FullDiskCase{"PlainWriteFails", Output::Plain, kWriteFails},
                    FullDiskCase{"HardLinkedWriteFails", Output::HardLinked, kWriteFails},
                    FullDiskCase{"HardLinkedReserveFails", Output::HardLinked, kReserveFails}),
    [](const testing::TestParamInfo<FullDiskCase>& row) { return std::string(row.param.name); });

// `-o FIFO` to a reader that is slower than the converter, through a pipe of one page: the
// output waits for it and it gets every byte.
TEST(ConvertToAFifo, SlowReaderGetsEverything) {
    // The converter shares this process, so a write after the reader has closed must fail with
    // EPIPE rather than end the test program by signal.
    const ScopedSignalAction noPipeSignal(SIGPIPE, SIG_IGN);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    std::u16string text;
    std::string expected;
    // The lines come to 228890 bytes, over 55 times what a 4096-byte pipe holds, so the converter
    // cannot finish without being read.
    for (int line = 0; line < 20000; ++line) {
        const std::string ascii = "line " + std::to_string(line) + "\r\n";
        expected += ascii;
        text += std::u16string(ascii.begin(), ascii.end());
    }
    const std::string journal = dir.filePath("a.dat").toStdString();
    WriteFile(QString::fromStdString(journal), JournalBytes(text));
    const std::string fifo = dir.filePath("pipe").toStdString();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Non-blocking, so that this open does not wait for a writer, and so that the draining loop
    // below stops at an empty pipe instead of hanging. Having the reader open first also lets the
    // converter's own open go through.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // The call returns the capacity really set, which the kernel may round up to a page; fullness
    // is judged by that and not by 4096.
    const int pipeSize = ::fcntl(reader, F_SETPIPE_SZ, 4096);
    ASSERT_GT(pipeSize, 0);

    MemoryFile out;
    MemoryFile err;
    // The async policy is needed: a deferred task would not start until get(), and the loop below
    // would wait for a converter that never runs.
    std::future<int> status = std::async(std::launch::async, [&] {
        return RunConverter({"-o", fifo, journal}, out, err);
    });
    // Read only once the pipe is full, so that the converter's writes keep finding no room.
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        // Sampled before the pipe is drained: if the run was over by then, no more bytes can
        // arrive and the drain gets the last of them. Sampled afterwards, bytes written in between
        // could be lost.
        const bool finished = status.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        int queued = 0;
        ASSERT_EQ(::ioctl(reader, FIONREAD, &queued), 0);
        if (queued >= pipeSize || finished) {
            char buffer[4096];
            ssize_t read = 0;
            while ((read = ::read(reader, buffer, sizeof buffer)) > 0) {
                got.append(buffer, static_cast<std::size_t>(read));
            }
            // Finished before the pipe was emptied: everything has been read.
            if (finished) break;
            // Checks again at once after a drain, skipping the deadline and the pause, which apply
            // only while the pipe is filling.
            continue;
        }
        if (std::chrono::steady_clock::now() > deadline) break;
        status.wait_for(std::chrono::milliseconds(5));
    }
    ::close(reader);
    // When the deadline has passed, closing the reader makes a blocked write fail, so the
    // converter can still end; this wait gives it five seconds to do so.
    ASSERT_EQ(status.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(status.get(), 0);
    EXPECT_EQ(err.bytes(), "");
    EXPECT_EQ(got.size(), expected.size());
    // Compared as a boolean, so that a mismatch does not print both texts whole.
    EXPECT_TRUE(got == expected);
}

}  // namespace
