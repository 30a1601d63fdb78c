#pragma once

#include <sys/stat.h>

#include <string>
#include <string_view>

namespace posixio {

// Writes all of `bytes` to `fd`, going on after short writes and interruptions. 0, or the errno
// of the write that failed.
int WriteAll(int fd, std::string_view bytes);

// A file written whole: the window's Save and the converter both write through it.
//
// Usually the bytes go to a new file beside the target under a hidden temporary name, which is
// flushed to the disk, renamed over the target and the rename itself flushed, so neither a
// reader nor a power cut ever sees half a file, and a failure or discard() leaves the earlier
// file byte for byte as it was with no temporary file left. A symbolic link is followed: the
// file it names is replaced and the link stays.
//
// A new file gets its mode from the process umask: it is created with 0666 and the kernel
// applies the umask (and a folder's default ACL) at that moment, so the umask is never read
// and changed back, which would race with other threads creating files meanwhile.
//
// A file that is replaced passes its owner, group and mode on to the new one. Where replacing
// it would undo what the user set up, the bytes are written straight into it instead:
// - it has other names (hard links), which would keep the earlier text;
// - its folder takes no new entry for this process (permissions, an immutable folder, a
//   read-only mount), so there is nowhere to put the temporary file;
// - its owner or group cannot be given to a new file by this user.
// Written in place, the file is cut short when the write fails or is discarded halfway.
//
// A target that is no regular file (/dev/null, a FIFO, a terminal) is written into as it is,
// since renaming over it would put a plain file in its place. A regular file this process may
// not write is not replaced either (EACCES), as no write through its name could.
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
    // Flushes the bytes to the disk and puts the file in place; 0, or the errno of what failed.
    // A failure before the rename removes the temporary file and leaves the target as it was.
    // After the rename only flushing the folder can fail: the new file is in place then, but
    // may not survive a power cut, and the error is still reported.
    int commit();
    // Abandons the write: the temporary file goes and the target stays as it was (but see
    // writing in place above). Also what the destructor does without a commit().
    void discard();

private:
    enum class Kind { Temporary, InPlace, Stream };

    int createTemporary(const std::string& target, const struct stat* replaced);
    int openExisting(const std::string& target, Kind kind, int flags);

    std::string path_;       // the file that ends up holding the bytes
    std::string temporary_;  // for Kind::Temporary, until renamed or removed
    Kind kind_ = Kind::Temporary;
    int fd_ = -1;
};

}  // namespace posixio
