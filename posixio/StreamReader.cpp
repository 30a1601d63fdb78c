/*
 * Turns the short, interrupted or would-block results of read(2) into full buffers, with skip()
 * built on read(). End of stream and a failure's errno are sticky: once either is set, both
 * methods return 0 without touching the descriptor, until a successful open() clears them. A short
 * count therefore sends the caller to ended() and error().
 */
#include "posixio/StreamReader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace posixio {

namespace {

bool IsStreamMode(mode_t mode) {
    return !S_ISREG(mode) && !S_ISDIR(mode);
}

}  // namespace

StreamReader::~StreamReader() {
    if (owned_ && fd_ >= 0) {
        ::close(fd_);
    }
}

int StreamReader::open(const std::string& path) {
    // Blocking: a FIFO opened without a writer would read as ended at once.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return errno;
    }
    // Only after the new open has succeeded, so a failed one leaves the reader on its old
    // descriptor; a borrowed one is dropped, not closed.
    if (owned_ && fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = fd;
    owned_ = true;
    ended_ = false;
    error_ = 0;
    return 0;
}

std::size_t StreamReader::read(std::span<std::uint8_t> into) {
    std::size_t got = 0;
    while (got < into.size() && !ended_ && error_ == 0) {
        const ssize_t n = ::read(fd_, into.data() + got, into.size() - got);
        if (n > 0) {
            got += static_cast<std::size_t>(n);
        } else if (n == 0) {
            ended_ = true;
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd ready{fd_, POLLIN, 0};
            // Sleeps without a time limit instead of spinning; an interrupted poll just leads back
            // to read().
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR) {
                error_ = errno;
            }
        } else {
            error_ = errno;
        }
    }
    return got;
}

std::size_t StreamReader::skip(std::size_t count) {
    std::array<std::uint8_t, 64> dropped{};
    std::size_t got = 0;
    while (got < count && !ended_ && error_ == 0) {
        // For a count of 150 the pieces are 64, 64 and 22 bytes, so nothing past the count is
        // consumed.
        got += read(std::span(dropped).first(std::min(dropped.size(), count - got)));
    }
    return got;
}

bool IsStream(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && IsStreamMode(info.st_mode);
}

bool IsStream(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && IsStreamMode(info.st_mode);
}

}  // namespace posixio
