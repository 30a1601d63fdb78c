#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "journal/JournalBytes.h"

namespace posixio {

// A journal read with plain reads of a descriptor of its own, so that its text can be decoded
// again for as long as it is shown: renaming another file over it, as log rotation does,
// changes nothing read through it. Reads never fault, whatever another program does to the
// file, and may come from several threads at once.
class JournalFile final : public journal::JournalBytes {
public:
    // Takes a descriptor of its own for the file open as `descriptor`; valid() tells whether
    // one could be had.
    explicit JournalFile(int descriptor);
    ~JournalFile() override;
    JournalFile(const JournalFile&) = delete;
    JournalFile& operator=(const JournalFile&) = delete;

    bool valid() const { return fd_ >= 0; }
    // The descriptor this reads, for a watch on the file; it stays this object's.
    int descriptor() const { return fd_; }
    // The file's size now; none when it cannot be had.
    std::optional<std::uint64_t> sizeNow() const;
    // Tells the kernel the file is about to be read through from start to end, so that it reads
    // further ahead; false goes back to reading only around what is asked.
    void expectReadingThrough(bool through) const;
    std::size_t read(std::uint64_t offset, std::span<std::uint8_t> into) const override;
    int readError() const override { return error_.load(std::memory_order_relaxed); }

private:
    int fd_ = -1;
    mutable std::atomic<int> error_{0};
};

// For tests: while it lives, every read of a JournalFile at or past `from` fails with `error`,
// as on a failing disk. One at a time.
class ScopedReadFault {
public:
    ScopedReadFault(std::uint64_t from, int error);
    ~ScopedReadFault();
    ScopedReadFault(const ScopedReadFault&) = delete;
    ScopedReadFault& operator=(const ScopedReadFault&) = delete;
};

}  // namespace posixio
