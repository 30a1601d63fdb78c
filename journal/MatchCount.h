#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "journal/TextSearch.h"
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
// those that start before `position`. The text is counted in pieces on every core, as the
// search goes through it (`layout`). `progress`, when given, is told on the calling thread how
// many bytes have been gone through after each piece, and stops the count when it returns
// false; what was counted up to there is kept.
MatchCount CountIgnoringCase(TextReader& reader, std::string_view term, std::uint64_t position,
                             const std::function<bool(std::uint64_t counted)>& progress = {},
                             const SearchLayout& layout = {});

}  // namespace journal
