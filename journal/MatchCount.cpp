#include "journal/MatchCount.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "journal/Cp1251.h"
#include "journal/PiecePool.h"

namespace journal {

namespace {

std::uint8_t Fold(char c) {
    return Cp1251FoldCase(static_cast<std::uint8_t>(c));
}

std::string Folded(std::string_view term) {
    std::string folded(term);
    for (char& c : folded) {
        c = static_cast<char>(Fold(c));
    }
    return folded;
}

// Whether one match can begin inside another: some proper prefix of the folded term is also
// its suffix. Only then does where a piece's count starts depend on the pieces before it.
bool OverlapsItself(std::string_view folded) {
    for (std::size_t k = 1; k < folded.size(); ++k) {
        if (folded.substr(0, k) == folded.substr(folded.size() - k)) {
            return true;
        }
    }
    return false;
}

// The matches a piece meets going on from one place, each search after the end of the match
// before.
struct Chain {
    std::uint64_t total = 0;
    std::uint64_t before = 0;
    // Where the last match ends, when there is one.
    std::uint64_t end = 0;

    void add(std::uint64_t at, std::size_t length, std::uint64_t position) {
        ++total;
        before += at < position ? 1 : 0;
        end = at + length;
    }
};

// What a piece counted, whatever the pieces before it end with.
struct PieceCount {
    // From the piece's first byte: right when no match from before runs into the piece.
    Chain own;
    // For a term that overlaps itself: the places in the piece's head where a match from
    // before may end, in order, and the chain from each of them.
    std::vector<std::uint64_t> entries;
    std::vector<Chain> fromEntries;

    // The piece's chain when the matches before it end at `resume`.
    const Chain& from(std::uint64_t resume) const {
        const auto it = std::lower_bound(entries.begin(), entries.end(), resume);
        if (it != entries.end() && *it == resume) {
            return fromEntries[static_cast<std::size_t>(it - entries.begin())];
        }
        // At or before the piece's start; or past it for a term that cannot overlap itself,
        // where no match of the piece can start before that end.
        return own;
    }
};

// Counts the matches that start in `text`, which begins at `low` and reaches the term's length
// less one byte past the last start.
PieceCount CountPiece(std::string_view text, std::uint64_t low, const TermFinder& finder,
                      std::string_view folded, bool overlaps, std::uint64_t position) {
    const std::size_t length = folded.size();
    const auto find = [&](std::uint64_t at) -> std::int64_t {
        const std::int64_t found = finder.find(text, static_cast<std::size_t>(at - low));
        return found < 0 ? -1 : static_cast<std::int64_t>(low) + found;
    };
    PieceCount piece;
    if (!overlaps) {
        for (std::int64_t at = find(low); at >= 0;
             at = find(static_cast<std::uint64_t>(at) + length)) {
            piece.own.add(static_cast<std::uint64_t>(at), length, position);
        }
        return piece;
    }

    // A match from before that ends k bytes into the piece leaves the term's last k bytes
    // there: only such places can be where this piece's count goes on from.
    for (std::size_t k = 1; k < length && k <= text.size(); ++k) {
        bool suffix = true;
        for (std::size_t i = 0; i < k && suffix; ++i) {
            suffix = Fold(text[i]) == static_cast<std::uint8_t>(folded[length - k + i]);
        }
        if (suffix) {
            piece.entries.push_back(low + k);
        }
    }

    // The chains from the start and from each entry, walked side by side: where two meet the
    // same match they go on as one, the later-numbered counting on through the other.
    constexpr std::size_t kNone = ~std::size_t{0};
    struct Walk {
        std::int64_t next;
        Chain chain;
        std::size_t into = kNone;
        // The other chain's counts when they met.
        std::uint64_t totalAt = 0;
        std::uint64_t beforeAt = 0;
    };
    std::vector<Walk> walks;
    walks.push_back({find(low), {}});
    for (const std::uint64_t entry : piece.entries) {
        walks.push_back({find(entry), {}});
    }
    const auto going = [&](const Walk& walk) { return walk.into == kNone && walk.next >= 0; };
    while (true) {
        std::size_t first = kNone;
        for (std::size_t i = 0; i < walks.size(); ++i) {
            if (going(walks[i]) && (first == kNone || walks[i].next < walks[first].next)) {
                first = i;
            }
        }
        if (first == kNone) {
            break;
        }
        Walk& walk = walks[first];
        for (std::size_t i = first + 1; i < walks.size(); ++i) {
            if (going(walks[i]) && walks[i].next == walk.next) {
                walks[i].into = first;
                walks[i].totalAt = walk.chain.total;
                walks[i].beforeAt = walk.chain.before;
            }
        }
        const auto at = static_cast<std::uint64_t>(walk.next);
        walk.chain.add(at, length, position);
        walk.next = find(at + length);
    }
    // A chain only ever joins one numbered before it, which is settled by then.
    for (Walk& walk : walks) {
        if (walk.into != kNone) {
            const Chain& joined = walks[walk.into].chain;
            walk.chain.total += joined.total - walk.totalAt;
            walk.chain.before += joined.before - walk.beforeAt;
            walk.chain.end = joined.end;
        }
    }
    piece.own = walks.front().chain;
    for (std::size_t i = 1; i < walks.size(); ++i) {
        piece.fromEntries.push_back(walks[i].chain);
    }
    return piece;
}

}  // namespace

MatchCount CountIgnoringCase(TextReader& reader, std::string_view term, std::uint64_t position,
                             const std::function<bool(std::uint64_t counted)>& progress,
                             const SearchLayout& layout) {
    MatchCount count;
    if (term.empty() || reader.size() < term.size()) {
        return count;
    }
    const std::string folded = Folded(term);
    const bool overlaps = OverlapsItself(folded);
    // Set up once for the millions of matches a common word may have.
    const TermFinder finder(term);
    const Pieces pieces(*reader.store(), term.size(), true, 0, layout.pieceBlocks);
    const auto countPiece = [&](std::uint64_t index, TextReader& pieceReader,
                                std::string& buffer) -> std::optional<PieceCount> {
        const std::optional<std::string_view> text = pieces.text(index, pieceReader, buffer);
        if (!text) {
            return std::nullopt;
        }
        return CountPiece(*text, pieces.starts(index).first, finder, folded, overlaps, position);
    };
    // Where the last match counted ends: the next piece's count goes on from there.
    std::uint64_t resume = 0;
    bool stopped = false;
    PiecePool<PieceCount> pool(pieces.count(), countPiece, reader.store(), ThreadsFor(layout));
    const bool read = pool.run(reader, [&](std::uint64_t index, PieceCount& piece) {
        const Chain& chain = piece.from(resume);
        count.total += chain.total;
        count.before += chain.before;
        if (chain.total > 0) {
            resume = chain.end;
        }
        if (progress && !progress(pieces.coveredThrough(index))) {
            stopped = true;
            return false;
        }
        return true;
    });
    count.complete = read && !stopped;
    return count;
}

}  // namespace journal
