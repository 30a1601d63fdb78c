/*
 * Reads a file by offset through a duplicated descriptor, which stays open when the caller closes
 * its own. pread leaves the shared file position alone, so concurrent reads do not disturb each
 * other. The last error stays in an atomic that later successful reads do not clear.
 */
#include "posixio/JournalFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace posixio {

namespace {

std::atomic<std::uint64_t> faultFrom{0};
std::atomic<int> faultError{0};

}  // namespace

ScopedReadFault::ScopedReadFault(std::uint64_t from, int error) {
    // Stored before the error, whose release pairs with the acquire in read(): a reader that sees
    // the error sees this offset too.
    faultFrom.store(from, std::memory_order_relaxed);
    faultError.store(error, std::memory_order_release);
}

ScopedReadFault::~ScopedReadFault() {
    faultError.store(0, std::memory_order_release);
}

JournalFile::JournalFile(int descriptor)
    : fd_(descriptor < 0 ? -1 : ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0)) {}

JournalFile::~JournalFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::optional<std::uint64_t> JournalFile::sizeNow() const {
    struct stat now {};
    if (fd_ < 0 || ::fstat(fd_, &now) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(now.st_size);
}

void JournalFile::expectReadingThrough(bool through) const {
    if (fd_ >= 0) {
        ::posix_fadvise(fd_, 0, 0, through ? POSIX_FADV_SEQUENTIAL : POSIX_FADV_NORMAL);
    }
}

std::size_t JournalFile::read(std::uint64_t offset, std::span<std::uint8_t> into) const {
    std::size_t got = 0;
    while (fd_ >= 0 && got < into.size()) {
        // The whole request counts: with a fault from 100, reading 20 bytes at 90 fails without
        // giving the first 10.
        if (const int fault = faultError.load(std::memory_order_acquire);
            fault != 0 && offset + into.size() > faultFrom.load(std::memory_order_relaxed)) {
            error_.store(fault, std::memory_order_relaxed);
            break;
        }
        const ssize_t n =
            ::pread(fd_, into.data() + got, into.size() - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error_.store(errno, std::memory_order_relaxed);
            break;
        }
        // End of file: a short count with no error set.
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return got;
}

}  // namespace posixio
