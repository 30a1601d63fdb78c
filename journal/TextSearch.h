#pragma once

#include "journal/TextStore.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace journal {

// Finds `term` in Windows-1251 `text` at or after `start`, letter case ignored (Cp1251FoldCase).
// Returns the byte position of the first occurrence, or -1 when there is none, the term is
// empty or `start` lies at or past the end.
std::int64_t FindIgnoringCase(std::string_view text, std::string_view term, std::size_t start);

// Finds the last occurrence of `term` in `text` that ends at or before `end`, letter case
// ignored as above: the match before one at `end`, for searching backwards. Returns its byte
// position, or -1 when there is none or the term is empty.
std::int64_t FindLastIgnoringCase(std::string_view text, std::string_view term, std::size_t end);

// Told how many bytes of its range a search over a reader has gone through, about every
// kSearchProgressBytes; the search stops when it returns false.
using SearchProgress = std::function<bool(std::uint64_t searched)>;
inline constexpr std::uint64_t kSearchProgressBytes = std::uint64_t{4} << 20;
// What a search over a reader gives when its progress stopped it.
inline constexpr std::int64_t kSearchStopped = -2;

// The same searches over a text read through `reader`, a stretch of blocks at a time, so that a
// text decoded on demand is searched without being held whole. -1 too when the text cannot be
// had any more, which reader.failed() then tells; kSearchStopped when `progress` stopped it.
// The range is [start, size) forward and [0, end) backward.
std::int64_t FindIgnoringCase(TextReader& reader, std::string_view term, std::uint64_t start,
                              const SearchProgress& progress = {});
std::int64_t FindLastIgnoringCase(TextReader& reader, std::string_view term, std::uint64_t end,
                                  const SearchProgress& progress = {});

}  // namespace journal
