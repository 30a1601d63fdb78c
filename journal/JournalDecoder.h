#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace journal {

// Told of every Cyrillic character that has no Windows-1251 byte, at the moment the scan meets
// it and in file order.
using DecodeReport = std::function<void(std::string_view message)>;

// Maps the low byte of a U+04xx unit to its Windows-1251 byte; anything outside А..я is
// reported and becomes '?'.
std::uint8_t DecodeChar(std::uint8_t low, const DecodeReport& report);

// The most bytes DecodeJournal can write for a journal of `size` bytes, with room for a
// terminating zero: half the size rounded up, one more for a line marker at the very end, one
// for the zero.
constexpr std::size_t DecodedCapacity(std::uint64_t size) {
    return static_cast<std::size_t>(size / 2 + size % 2 + 2);
}

// Decodes the journal `bytes` into `out`, which must hold DecodedCapacity(bytes.size()) bytes.
// Returns the number of bytes written (the terminating zero not counted, but written).
std::size_t DecodeJournal(std::span<const std::uint8_t> bytes, char* out,
                          const DecodeReport& report);

// Allocates the output once, decodes into it and trims it to what was written. Throws
// std::bad_alloc when the memory cannot be had.
std::string DecodeJournal(std::span<const std::uint8_t> bytes, const DecodeReport& report);

// What a viewer shows of decoded text: everything before its first zero byte.
std::string_view ShownPart(std::string_view decoded);

}  // namespace journal
