#include "posixio/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>

namespace posixio {

namespace {

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

MappedFile::~MappedFile() {
    unmap();
}

MappedFile::Status MappedFile::map(const std::string& path) {
    unmap();
    // O_NONBLOCK: opening a FIFO for reading must not wait for a writer.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0) {
        error_ = errno;
        return Status::CannotOpen;
    }
    // The watch comes before the size is taken, so that no write falls between the two.
    // The modification time alone misses a rewrite within one tick of the file system's clock,
    // which on many kernels is several milliseconds.
    watch_ = std::make_unique<FileWatch>(fd_);
    int unmappable = 0;
    if (::fstat(fd_, &mapped_) != 0) {
        unmappable = errno;
    } else if (S_ISDIR(mapped_.st_mode)) {
        unmappable = EISDIR;
    } else if (!S_ISREG(mapped_.st_mode)) {
        unmappable = ENODEV;
    } else if (static_cast<std::uintmax_t>(mapped_.st_size) >
               std::numeric_limits<std::size_t>::max()) {
        unmappable = EFBIG;
    }
    if (unmappable != 0 || mapped_.st_size <= 0) {
        close();
        error_ = unmappable;
        return Status::CannotMap;
    }
    const auto size = static_cast<std::size_t>(mapped_.st_size);
    void* view = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd_, 0);
    if (view == MAP_FAILED) {
        // Readers go through read(), so a file that cannot be mapped (a file system without
        // shared mappings, an address space too small for it) is still shown if it reads.
        const int mapError = errno;
        std::uint8_t first = 0;
        if (read(0, std::span(&first, 1)) != 1) {
            close();
            error_ = mapError;
            return Status::CannotMapView;
        }
        size_ = size;
        return Status::Mapped;
    }
    ::madvise(view, size, MADV_SEQUENTIAL);
    data_ = static_cast<const std::uint8_t*>(view);
    size_ = size;
    return Status::Mapped;
}

bool MappedFile::changedSinceMapped() {
    if (fd_ < 0 || changed_) {
        return changed_;
    }
    // Identity cannot change under an open descriptor, and the change time moves when the file
    // is merely renamed over (its link count drops): size and modification time are what tell.
    struct stat now {};
    changed_ = ::fstat(fd_, &now) != 0 || now.st_size != mapped_.st_size ||
               !SameTime(now.st_mtim, mapped_.st_mtim) || (watch_ && watch_->takeWrites());
    return changed_;
}

void MappedFile::releaseBefore(std::size_t offset) {
    const auto pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t whole = std::min(offset, size_) / pageSize * pageSize;
    if (data_ != nullptr && whole > 0) {
        ::madvise(const_cast<std::uint8_t*>(data_), whole, MADV_DONTNEED);
    }
}

std::size_t MappedFile::read(std::size_t offset, std::span<std::uint8_t> into) const {
    std::size_t got = 0;
    error_ = fd_ < 0 ? EBADF : 0;
    while (fd_ >= 0 && got < into.size()) {
        const ssize_t n =
            ::pread(fd_, into.data() + got, into.size() - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error_ = errno;
            break;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return got;
}

void MappedFile::unmap() {
    if (data_ != nullptr) {
        ::munmap(const_cast<std::uint8_t*>(data_), size_);
        data_ = nullptr;
    }
    size_ = 0;
    close();
}

void MappedFile::close() {
    watch_.reset();
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    mapped_ = {};
    changed_ = false;
    error_ = 0;
}

std::string_view FailureMessage(MappedFile::Status status) {
    switch (status) {
        case MappedFile::Status::Mapped:
            return {};
        case MappedFile::Status::CannotOpen:
            return "CreateFile returns INVALID_HANDLE_VALUE";
        case MappedFile::Status::CannotMap:
            return "CreateFileMapping returns NULL";
        case MappedFile::Status::CannotMapView:
            return "MapViewOfFile returns nil";
    }
    return {};
}

}  // namespace posixio
