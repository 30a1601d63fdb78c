#pragma once

#include "journal/TextStore.h"

#include <cstddef>
#include <cstdint>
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

// The same searches over a text read through `reader`, a stretch of blocks at a time, so that a
// text decoded on demand is searched without being held whole. -1 too when the text cannot be
// had any more, which reader.failed() then tells.
std::int64_t FindIgnoringCase(TextReader& reader, std::string_view term, std::uint64_t start);
std::int64_t FindLastIgnoringCase(TextReader& reader, std::string_view term, std::uint64_t end);

}  // namespace journal
