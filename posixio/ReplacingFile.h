#pragma once

#include <string>
#include <string_view>

namespace posixio {

// Writes all of `bytes` to `fd`, going on after short writes and interruptions. 0, or the errno
// of the write that failed.
int WriteAll(int fd, std::string_view bytes);

// A new file written beside `path` under a hidden temporary name and renamed over `path` only
// once complete, so a reader never sees half a file and a failure leaves `path` as it was. The
// file gets the mode a newly created file would (0666 less the umask). An uncommitted file is
// removed when the object goes. A symbolic link is followed, so the file it names is replaced
// and the link stays; a path that names no regular file (/dev/null, a FIFO, a terminal) is
// written into as it is, since renaming over it would put a plain file in its place.
class ReplacingFile {
public:
    ReplacingFile() = default;
    ~ReplacingFile();
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;

    // 0, or the errno of what failed.
    int create(const std::string& path);
    int fd() const { return fd_; }
    // Closes the file and renames it over the path; 0, or the errno of what failed (the
    // temporary file is removed then).
    int commit();

private:
    void discard();

    std::string path_;
    std::string temporary_;  // empty when writing straight into path_
    int fd_ = -1;
};

}  // namespace posixio
