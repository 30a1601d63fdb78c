#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "journal/TextStore.h"

namespace journal {

// How many times a term occurs in a text, and how many of those come before a position.
struct MatchCount {
    std::uint64_t total = 0;
    std::uint64_t before = 0;
    // The count did not run to the end: its progress stopped it, or the text cannot be had any
    // more (the reader's failed() tells which).
    bool complete = true;
};

// Counts the occurrences of `term` (letter case ignored, as FindIgnoringCase) in the text of
// `reader`, as Enter and then F3 again and again would meet them from the top: each search goes
// on after the end of the match before, so overlapping occurrences count once. `before` counts
// those that start before `position`. `progress`, when given, is told how many bytes have been
// gone through after each stretch of `stretchBytes`, and stops the count when it returns false.
// Small stretches are for tests of matches across their ends.
inline constexpr std::uint64_t kCountStretchBytes = std::uint64_t{1} << 20;
MatchCount CountIgnoringCase(TextReader& reader, std::string_view term, std::uint64_t position,
                             const std::function<bool(std::uint64_t counted)>& progress = {},
                             std::uint64_t stretchBytes = kCountStretchBytes);

}  // namespace journal
