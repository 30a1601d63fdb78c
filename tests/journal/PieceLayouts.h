#pragma once

// What the tests of the searches and the count over a reader share: small layouts of pieces,
// so that many pieces meet in a small text, and a plain count to check the count against.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "journal/Cp1251.h"
#include "journal/MatchCount.h"
#include "journal/TextSearch.h"

namespace journal_test {

// Pieces of one to three blocks, on one thread and on several.
inline constexpr journal::SearchLayout kSmallLayouts[] = {
    {.pieceBlocks = 1, .threads = 1},
    {.pieceBlocks = 1, .threads = 4},
    {.pieceBlocks = 2, .threads = 3},
    {.pieceBlocks = 3, .threads = 2},
};

inline std::string LayoutName(const journal::SearchLayout& layout) {
    return std::to_string(layout.pieceBlocks) + "-block pieces on " +
           std::to_string(layout.threads) + " threads";
}

// The count worked out over the whole text at once, as Enter and F3 meet the matches: both
// folded to one case, then searched from the end of each match.
inline journal::MatchCount PlainCount(std::string_view text, std::string_view term,
                                      std::uint64_t position = 0) {
    const auto fold = [](std::string_view bytes) {
        std::string folded(bytes);
        for (char& c : folded) {
            c = static_cast<char>(journal::Cp1251FoldCase(static_cast<std::uint8_t>(c)));
        }
        return folded;
    };
    const std::string haystack = fold(text);
    const std::string needle = fold(term);
    journal::MatchCount count;
    for (std::size_t at = haystack.find(needle); !needle.empty() && at != std::string::npos;
         at = haystack.find(needle, at + needle.size())) {
        ++count.total;
        count.before += at < position ? 1 : 0;
    }
    return count;
}

}  // namespace journal_test
