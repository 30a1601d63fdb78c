#pragma once

// The vector forms of the decoder, the search and the fingerprint, each callable by name, so
// that tests, fuzzers and benchmarks can check and time every form this machine runs, not only
// the one the public functions pick.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "journal/JournalDecoder.h"

namespace journal {

enum class Isa {
    kPortable,  // byte at a time, any processor
    kSse2,      // 16-byte vectors, every x86-64
    kAvx2,      // 32-byte vectors, chosen when the processor has them
};

// The forms this machine runs, the portable one first and the one the public functions use
// last.
std::span<const Isa> RunnableIsas();

const char* IsaName(Isa isa);

// Whether the processor has SSE4.2's CRC-32C instruction. Not a form of its own: only the
// fingerprint's SSE2 form takes it, and is the portable form where it is missing.
bool HasCrc32c();

// DecodeJournalShown in the given form; `isa` must be one of RunnableIsas().
DecodedSize DecodeJournalShown(Isa isa, std::span<const std::uint8_t> bytes, char* out,
                               const DecodeReport& report, const DecodeProgress& progress = {});

// DecodeJournalWindow in the given form; `isa` must be one of RunnableIsas().
DecodedSize DecodeJournalWindow(Isa isa, std::span<const std::uint8_t> window, std::size_t& p,
                                std::size_t stop, char* out, const DecodeReport& report);

// FindLineStarts in the given form; `isa` must be one of RunnableIsas().
std::uint32_t* FindLineStarts(Isa isa, std::string_view text, char before, std::uint32_t base,
                              std::uint32_t* starts);

// FindIgnoringCase in the given form; `isa` must be one of RunnableIsas().
std::int64_t FindIgnoringCase(Isa isa, std::string_view text, std::string_view term,
                              std::size_t start);

// Utf8LinesSize and WriteUtf8Lines in the given form; `isa` must be one of RunnableIsas(). The
// AVX2 form is the SSE2 one: a journal's runs of ASCII are too short for wider steps to pay.
std::size_t Utf8LinesSize(Isa isa, std::string_view text);
void WriteUtf8Lines(Isa isa, std::string_view text, char* out, std::size_t size);

// Fingerprint in the given form; `isa` must be one of RunnableIsas(). The forms give different
// fingerprints: compare only those made the same way.
std::uint64_t Fingerprint(Isa isa, std::span<const std::uint8_t> bytes);

}  // namespace journal
