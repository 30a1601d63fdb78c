#pragma once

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

}  // namespace journal
