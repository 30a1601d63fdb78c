#include "posixio/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <limits>

namespace posixio {

MappedFile::~MappedFile() {
    unmap();
}

MappedFile::Status MappedFile::map(const std::string& path) {
    unmap();
    // O_NONBLOCK: opening a FIFO for reading must not wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return Status::CannotOpen;
    }
    struct stat info {};
    const bool mappable =
        ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
        static_cast<std::uintmax_t>(info.st_size) <= std::numeric_limits<std::size_t>::max();
    if (!mappable) {
        ::close(fd);
        return Status::CannotMap;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    void* view = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (view == MAP_FAILED) {
        return Status::CannotMapView;
    }
    ::madvise(view, size, MADV_SEQUENTIAL);
    data_ = static_cast<const std::uint8_t*>(view);
    size_ = size;
    return Status::Mapped;
}

void MappedFile::unmap() {
    if (data_ != nullptr) {
        ::munmap(const_cast<std::uint8_t*>(data_), size_);
        data_ = nullptr;
        size_ = 0;
    }
}

}  // namespace posixio
