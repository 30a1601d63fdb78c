#pragma once

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>

#include "posixio/SignalCleanup.h"

namespace posixio {

// Asked while a write waits for a slow reader; false gives up the write with ECANCELED.
using KeepGoing = std::function<bool()>;

// Writes all of `bytes` to `fd`, going on after short writes and interruptions. A descriptor
// that would block (a FIFO or terminal opened with O_NONBLOCK, whose reader is behind) is
// waited for with poll() in steps of 50 ms, asking `keepGoing` before each; without one it
// waits as long as the reader takes. 0, or the errno of the write that failed.
int WriteAll(int fd, std::string_view bytes, const KeepGoing& keepGoing = {});

// A file written whole: the window's Save and the converter both write through it.
//
// The bytes first go to a temporary file in the target's folder: an unnamed one (O_TMPFILE),
// or where the file system has none, a new one under a hidden name no longer than the
// target's. A failing write, a full disk or discard() therefore leaves the earlier file byte
// for byte as it was. commit() flushes the temporary file to the disk and then puts it in
// place in one of two ways:
//
// - Usually it is given a hidden name beside the target, renamed over it and the rename itself
//   flushed, so neither a reader nor a power cut ever sees half a file. A symbolic link is
//   followed: the file it names is replaced and the link stays. The replaced file's owner,
//   group and mode pass on to the new one.
// - Where replacing the file would undo what the user set up, the bytes are copied into it
//   instead, once they are all written: when it has other names (hard links), which would keep
//   the earlier text; when its folder takes no new entry for this process (permissions, an
//   immutable folder, a read-only mount), and the temporary file is then made in $TMPDIR; when
//   its owner or group cannot be given to a new file by this user. The new size is reserved
//   first (fallocate), so a disk too full to hold the document fails commit() with the target
//   untouched. Only a failure during the copy itself (an I/O error, or a file system that
//   cannot reserve space filling up) leaves the file holding part of the new bytes.
//
// A new file gets its mode from the process umask: it is created with 0666 and the kernel
// applies the umask (and a folder's default ACL) at that moment, so the umask is never read
// and changed back, which would race with other threads creating files meanwhile.
//
// No temporary name outlives the process: while one exists, SIGINT, SIGTERM and SIGHUP remove
// it before the process ends (see SignalCleanup).
//
// A target that is no regular file (/dev/null, a FIFO, a terminal) is written into as it is,
// since renaming over it would put a plain file in its place. It is opened without blocking: a
// FIFO that nobody reads fails create() with ENXIO, and a write to a reader that is behind
// waits in steps that ask the caller whether to go on. A regular file this process may not
// write is not replaced either (EACCES), as no write through its name could.
class ReplacingFile {
public:
    ReplacingFile() = default;
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // 0, or the errno of what failed; then nothing was created and the target is untouched.
    int create(const std::string& path);
    // Where the bytes go until commit() or discard(); -1 outside them.
    int fd() const { return fd_; }
    // Writes all of `bytes`, as WriteAll() does; 0, or the errno of what failed (ECANCELED
    // when `keepGoing` said stop).
    int write(std::string_view bytes, const KeepGoing& keepGoing = {});
    // Flushes the bytes to the disk and puts the file in place; 0, or the errno of what failed.
    // It does not stop once begun. A failure before the rename or the copy leaves the target as
    // it was and no temporary file. After the rename only flushing the folder can fail: the new
    // file is in place then, but may not survive a power cut, and the error is still reported.
    int commit();
    // Abandons the write: the temporary file goes and the target stays as it was. Also what
    // the destructor does without a commit().
    void discard();

    // Faults for tests, for every ReplacingFile in the process from the moment they are set.
    struct Faults {
        // The write() that fails, counting from 1; 0 for none. It writes half its bytes first,
        // as a disk filling up does.
        int failingWrite = 0;
        int writeError = 0;
        // What reserving space for a copy in place fails with; 0 to reserve as usual.
        int reserveError = 0;
        // As on a file system without O_TMPFILE: the temporary file has a name all along.
        bool noUnnamedTemporary = false;
        // Called while a temporary file has its name beside the target, before the rename.
        std::function<void()> whileNamed = {};
    };
    static void SetFaultsForTesting(Faults faults);

private:
    enum class Kind { Replace, InPlace, Stream };

    int createReplacement(const std::string& target, const struct stat* replaced);
    int openTemporary(const std::string& folder, const std::string& nameLike);
    int openInPlace(const std::string& target);
    int openStream(const std::string& target);
    int nameTemporary();
    int commitReplacement();
    int commitInPlace();

    std::string path_;       // the file that ends up holding the bytes
    std::string temporary_;  // a temporary file's name while it has one
    SignalCleanup cleanup_;  // removes temporary_ on a signal
    Kind kind_ = Kind::Replace;
    int fd_ = -1;        // the temporary file, or the stream
    int targetFd_ = -1;  // the file written in place
};

}  // namespace posixio
