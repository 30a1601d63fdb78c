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

// The size of a decoded text: `written` bytes before the terminating zero, of which the first
// `shown` come before the text's first zero byte (all of them when it has none).
struct DecodedSize {
    std::size_t written = 0;
    std::size_t shown = 0;

    friend bool operator==(const DecodedSize&, const DecodedSize&) = default;
};

// Told, about every kDecodeProgressStep bytes of input, that the scan will read nothing before
// `passed` again: a caller can give those pages of a big journal back while the scan goes on.
using DecodeProgress = std::function<void(std::size_t passed)>;
constexpr std::size_t kDecodeProgressStep = std::size_t{16} << 20;

// DecodeJournal that also finds where the shown part ends, in the same pass over the text.
DecodedSize DecodeJournalShown(std::span<const std::uint8_t> bytes, char* out,
                               const DecodeReport& report, const DecodeProgress& progress = {});

// One stretch of a journal decoded on its own, so that a journal of any size can be converted
// through a fixed buffer. `window` holds part of the journal and `p` the scan's position in it:
// 0 only when the window starts the journal (where the first byte gives nothing), otherwise at
// least 1, since each step reads the byte before its position. Runs the scan while p < stop
// (stop <= window.size()) and leaves p where the scan stands, which may be up to 5 past stop:
// the next window starts one byte before that, and the bytes a line marker skips are never
// read. Writes no terminating zero; `out` must hold DecodedCapacity(stop - p) bytes. `shown` is
// where the first zero byte lies in this output, `written` when there is none. Decoding a
// journal window by window writes and reports exactly what DecodeJournal does.
DecodedSize DecodeJournalWindow(std::span<const std::uint8_t> window, std::size_t& p,
                                std::size_t stop, char* out, const DecodeReport& report);

// The rules applied one byte at a time, as plainly as they read: the reference the vector scan
// of DecodeJournal must match byte for byte and report for report. Same contract as
// DecodeJournal.
std::size_t DecodeJournalExact(std::span<const std::uint8_t> bytes, char* out,
                               const DecodeReport& report);

// Allocates the output once, decodes into it and trims it to what was written. Throws
// std::bad_alloc when the memory cannot be had.
std::string DecodeJournal(std::span<const std::uint8_t> bytes, const DecodeReport& report);

// What a viewer shows of decoded text: everything before its first zero byte. Callers that
// decode the text themselves get this from DecodeJournalShown without a second pass.
std::string_view ShownPart(std::string_view decoded);

}  // namespace journal
