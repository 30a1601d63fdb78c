#include "posixio/JournalFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace posixio {

JournalFile::JournalFile(int descriptor)
    : fd_(descriptor < 0 ? -1 : ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0)) {}

JournalFile::~JournalFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void JournalFile::expectReadingThrough(bool through) const {
    if (fd_ >= 0) {
        ::posix_fadvise(fd_, 0, 0, through ? POSIX_FADV_SEQUENTIAL : POSIX_FADV_NORMAL);
    }
}

std::size_t JournalFile::read(std::uint64_t offset, std::span<std::uint8_t> into) const {
    std::size_t got = 0;
    while (fd_ >= 0 && got < into.size()) {
        const ssize_t n =
            ::pread(fd_, into.data() + got, into.size() - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return got;
}

}  // namespace posixio
