#pragma once

#include <cstdint>
#include <span>

namespace posixio {

// Reading a mapped file that another program shortens raises SIGBUS on Linux. While a guard
// lives, such a fault inside its region is caught: the vanished pages read as zeros from then
// on, and truncated() tells the reader that what it read is not the file. One guard at a time.
class TruncationGuard {
public:
    explicit TruncationGuard(std::span<const std::uint8_t> region);
    ~TruncationGuard();
    TruncationGuard(const TruncationGuard&) = delete;
    TruncationGuard& operator=(const TruncationGuard&) = delete;

    bool truncated() const;
};

}  // namespace posixio
