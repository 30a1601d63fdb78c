#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace posixio {

// A whole file mapped read-only into memory. The descriptor is closed as soon as the mapping
// exists; the mapping lives until unmap() or destruction.
class MappedFile {
public:
    enum class Status {
        Mapped,
        CannotOpen,     // the file cannot be opened for reading
        CannotMap,      // no mapping can be made: empty, not a regular file, or unreadable size
        CannotMapView,  // the mapping itself failed (address space, memory)
    };

    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // `path` is the file system's own bytes for the path.
    Status map(const std::string& path);
    void unmap();

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace posixio
