#pragma once

#include "journal/TextStore.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace journal {

// Finds `term` in Windows-1251 `text` at or after `start`, letter case ignored (Cp1251FoldCase).
// Returns the byte position of the first occurrence, or -1 when there is none, the term is
// empty or `start` lies at or past the end.
std::int64_t FindIgnoringCase(std::string_view text, std::string_view term, std::size_t start);

enum class Isa;

// A term made ready to be found again and again, letter case ignored as FindIgnoringCase: what a
// search sets up for its term is set up once, not for every match. Const: any number of threads
// may find with one.
class TermFinder {
public:
    explicit TermFinder(std::string_view term);
    // In the given form; `isa` must be one of RunnableIsas().
    TermFinder(Isa isa, std::string_view term);
    ~TermFinder();
    TermFinder(TermFinder&&) noexcept;
    TermFinder(const TermFinder&) = delete;
    TermFinder& operator=(const TermFinder&) = delete;

    // As FindIgnoringCase(text, term, start).
    std::int64_t find(std::string_view text, std::size_t start) const;

private:
    struct Prepared;
    std::unique_ptr<const Prepared> prepared_;
};

// Finds the last occurrence of `term` in `text` that ends at or before `end`, letter case
// ignored as above: the match before one at `end`, for searching backwards. Returns its byte
// position, or -1 when there is none or the term is empty.
std::int64_t FindLastIgnoringCase(std::string_view text, std::string_view term, std::size_t end);

// Told, on the searching thread, how many bytes of its range a search over a reader has gone
// through: at its start and after each piece; the search stops when it returns false.
using SearchProgress = std::function<bool(std::uint64_t searched)>;
// What a search over a reader gives when its progress stopped it.
inline constexpr std::int64_t kSearchStopped = -2;

// How a search over a reader lays out its work. The text is cut into pieces of whole blocks,
// which threads search side by side, each through a reader of its own; forward the pieces are
// taken from the start on, backward from the end back. The first piece in that order with a
// match gives the result; the pieces after it are not waited for. A count (MatchCount.h) lays
// out its pieces the same way, forward, and adds them all up. Small pieces are for tests of what
// happens where they meet.
struct SearchLayout {
    // Of 64 KiB each in memory, and of about that decoded on demand, from twice that of
    // journal: a thread holds about 1.5 MiB for its piece.
    std::size_t pieceBlocks = 8;
    // How many threads search, the searching one among them; 0 for as many as the machine
    // runs at once.
    unsigned threads = 0;
};

// The same searches over a text read through `reader`, so that a text decoded on demand is
// searched without being held whole, and a big one on every core. -1 too when the text cannot
// be had any more, which reader.failed() then tells; kSearchStopped when `progress` stopped it.
// The range is [start, size) forward and [0, end) backward.
std::int64_t FindIgnoringCase(TextReader& reader, std::string_view term, std::uint64_t start,
                              const SearchProgress& progress = {}, const SearchLayout& layout = {});
std::int64_t FindLastIgnoringCase(TextReader& reader, std::string_view term, std::uint64_t end,
                                  const SearchProgress& progress = {},
                                  const SearchLayout& layout = {});

}  // namespace journal
