#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace journal {

// A journal's bytes, read where they are wanted: an open file, or bytes in memory in tests.
// Reading is const and may happen on several threads at once.
class JournalBytes {
public:
    virtual ~JournalBytes() = default;
    // Copies the bytes from `offset` into `into`. Returns how many: fewer than asked only past
    // the end, or when they cannot be read.
    virtual std::size_t read(std::uint64_t offset, std::span<std::uint8_t> into) const = 0;
    // The errno of the last read that failed for a reason other than the end; 0 when none did.
    virtual int readError() const { return 0; }
};

}  // namespace journal
