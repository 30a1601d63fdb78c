#pragma once

#include <cstdint>
#include <span>

namespace journal {

// A fingerprint of bytes, to tell whether a journal still holds what was scanned. Not for
// adversaries: any change a program makes by accident shows.
std::uint64_t Fingerprint(std::span<const std::uint8_t> bytes);

}  // namespace journal
