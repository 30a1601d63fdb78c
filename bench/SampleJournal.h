#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bench {

// A generated journal: log-like lines of 40-120 characters, mostly Latin with some Cyrillic
// words, stored as two-byte units low byte first, each line ending in CR LF. A few lines end in
// an ellipsis (U+2026), which the decoder drops, so the scan meets that CR as a line marker and
// the marker swallows the first unit of the next line; a few em dashes are dropped the same way
// mid-line, and "ё" decodes to '?' and is reported.
//
// make_journal.py writes the same bytes for the same size and seed; keep the two in step.
struct SampleJournal {
    std::vector<std::uint8_t> bytes;
    // What DecodeJournal must give for `bytes`, in Windows-1251.
    std::string decoded;
    std::size_t lines = 0;
    // Cyrillic units DecodeJournal must report as undecodable.
    std::size_t unmapped = 0;
};

// Whole lines until the journal holds at least `minBytes` bytes.
SampleJournal MakeSampleJournal(std::size_t minBytes, std::uint64_t seed);

// The same kind of lines as plain UTF-16LE text that a general converter reads the way the
// decoder does: no ellipses or em dashes, and "е" for "ё", so every unit is Latin or a mapped
// Cyrillic letter and the scan never leaves step. Its `unmapped` is zero.
SampleJournal MakePlainJournal(std::size_t minBytes, std::uint64_t seed);

// MakePlainJournal's journal for the same size and seed, handed to `sink` a stretch of whole
// lines at a time, for journals too big to hold: each stretch's bytes and decoded text. Returns
// the totals, with no bytes or text.
SampleJournal StreamPlainJournal(std::uint64_t minBytes, std::uint64_t seed,
                                 const std::function<void(const SampleJournal& stretch)>& sink);

// The decoded text alone, the same lines as MakeSampleJournal gives for `seed`, until it holds
// at least `minBytes` bytes.
std::string MakeSampleText(std::size_t minBytes, std::uint64_t seed);

}  // namespace bench
