#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "posixio/FileWatch.h"

namespace posixio {

// A whole file mapped read-only into memory. The descriptor stays open with the mapping, so that
// the reader can ask afterwards whether another program wrote to the file meanwhile: the mapping
// is shared, and such a write shows in it at once.
class MappedFile {
public:
    enum class Status {
        // Mapped, or at least readable with read(): see bytes().
        Mapped,
        CannotOpen,     // the file cannot be opened for reading
        CannotMap,      // no mapping can be made: empty, not a regular file, or unreadable size
        CannotMapView,  // the mapping failed (address space, memory), and so did a read
    };

    MappedFile() = default;
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // `path` is the file system's own bytes for the path.
    Status map(const std::string& path);
    void unmap();
    // Gives back the mapped pages wholly before `offset`, which the reader is done with: they
    // stay in the page cache but no longer count against this process. Reading them again
    // brings them back.
    void releaseBefore(std::size_t offset);

    // The file's size when map() succeeded.
    std::size_t size() const { return size_; }
    // The mapped bytes; empty when the file could be read but not mapped.
    std::span<const std::uint8_t> bytes() const { return {data_, data_ != nullptr ? size_ : 0}; }
    // The open file's descriptor, -1 when none is open; it stays this object's.
    int descriptor() const { return fd_; }

    // Copies the file's bytes from `offset` into `into` with plain reads of the open file, for a
    // reader that goes through the file once: it then touches only its own buffer, where a walk
    // through the mapping costs a page-table walk per page (on virtual machines several times
    // what the copy does). Returns the bytes copied: fewer than asked only past the file's end,
    // or when it cannot be read.
    std::size_t read(std::size_t offset, std::span<std::uint8_t> into) const;

    // Whether the mapped file was written to, cut or grown since map(), so that what was read of
    // it may mix two versions. Growth counts too: an append cannot be told from a rewrite in
    // place followed by an append. A file renamed over or deleted meanwhile does not count; the
    // mapping still holds its unchanged text.
    bool changedSinceMapped();

    // Why the last map() failed, or the last read() stopped short, as an errno value: the
    // failing call's own, or for a file that cannot be mapped at all EISDIR (a folder), ENODEV
    // (another kind of special file, as mmap would answer) or EFBIG (too large to address). 0
    // when nothing failed: an empty file, or a read that reached the file's end.
    int error() const { return error_; }

private:
    void close();

    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    int fd_ = -1;
    // Watches the mapped file for writes.
    std::unique_ptr<FileWatch> watch_;
    struct stat mapped_ {};
    bool changed_ = false;
    // Set by the const read() too: it is what the reader was told, not the file's state.
    mutable int error_ = 0;
};

// What the user is told when map() ends in `status`: the window and the converter say the same.
// Empty for Mapped.
std::string_view FailureMessage(MappedFile::Status status);

}  // namespace posixio
