#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "journal/MemoryBudget.h"

namespace journal {

// What a line break is in the 8-bit text: CR LF, a lone CR or a lone LF. The one place that
// says so; the viewer and the RTF writer both ask here.

// The length of the line break at `pos`: 2 for CR LF, 1 for a lone CR or LF, 0 for no break.
inline std::size_t LineBreakLength(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) {
        return 0;
    }
    if (text[pos] == '\n') {
        return 1;
    }
    if (text[pos] != '\r') {
        return 0;
    }
    return pos + 1 < text.size() && text[pos + 1] == '\n' ? 2 : 1;
}

// The position of the first CR or LF at or after `from`, or text.size() when there is none.
std::size_t FindLineBreak(std::string_view text, std::size_t from);

// The rule above seen from the byte after a break: a line starts after an LF, and after a CR
// that no LF follows. So whether a line starts at a position depends on the two bytes around
// it, and pieces of a text can be searched apart, on different threads.
inline bool StartsLine(char before, char at) {
    return before == '\n' || (before == '\r' && at != '\n');
}

// Writes `base` + q for each q in [0, text.size()) where a line starts, `before` being the
// byte before the text ('\0' for none), to `starts`, which has room for text.size() of them;
// returns the end of what it wrote. A start at text.size() depends on what follows, so it is
// left to the next piece.
std::uint32_t* FindLineStarts(std::string_view text, char before, std::uint32_t base,
                              std::uint32_t* starts);

// Where each line of a text starts. Text positions are bytes, so a CR LF counts as two.
// A text of n breaks has n + 1 lines; the last one may be empty.
//
// Lines are kept in blocks of 128: the first line's start in full, then each line's length,
// break included, in one byte. A length of 255 or more is an escape byte, the length itself
// going to the block's run of escaped lengths, in seven-bit groups. A start is the block's
// start plus the lengths before it, summed sixteen at a time over the block's 127 bytes with
// no branch on the line's place in it, so a look-up costs about the same anywhere. Journal
// lines cost a little under 1.1 bytes each (139 bytes a block) instead of eight.
//
// An index never changes once made. A text that grows gets a new index that shares the full
// chunks of blocks with the old one, which readers on other threads may still be using.
class LineIndex {
public:
    class Builder;

    LineIndex() = default;
    // Throws std::bad_alloc when the index does not fit.
    static LineIndex Build(std::string_view text);

    std::size_t lineCount() const { return lineCount_; }
    std::uint64_t lineStart(std::size_t line) const;
    // Where the line's text ends: its break, or the end of the text for the last line.
    std::uint64_t lineEnd(std::string_view text, std::size_t line) const;
    // The line that holds `pos`; a position inside a break belongs to the line it ends.
    std::size_t lineOf(std::uint64_t pos) const;

    // The bytes the index holds on the heap.
    std::size_t memoryBytes() const;

private:
    static constexpr std::size_t kBlockShift = 7;
    static constexpr std::size_t kBlockLines = std::size_t{1} << kBlockShift;
    // The lengths a block keeps: its last line's length is the next block's business.
    static constexpr std::size_t kBlockLengths = kBlockLines - 1;
    static constexpr std::uint8_t kEscape = 255;
    // Blocks are kept in chunks of this many, so that the index grows without ever copying
    // what it holds: a little over half a mebibyte a chunk.
    static constexpr std::size_t kChunkShift = 12;
    static constexpr std::size_t kChunkBlocks = std::size_t{1} << kChunkShift;

    // A block is kept in one run of bytes, so that a look-up reads one place: its first
    // line's start (8 bytes), where its escaped lengths begin among the chunk's (4), then the
    // lengths of its lines but the last, zeros where the last block has no line.
    static constexpr std::size_t kEscapedAtAt = 8;
    static constexpr std::size_t kLengthsAt = 12;
    static constexpr std::size_t kBlockBytes = kLengthsAt + kBlockLengths;
    static constexpr std::size_t BlockAt(std::size_t block) { return block * kBlockBytes; }

    struct Chunk {
        std::vector<std::uint8_t> blocks;
        // The lengths of 255 or more, seven bits a byte, the low first.
        std::vector<std::uint8_t> escaped;

        std::size_t blockCount() const { return blocks.size() / kBlockBytes; }
        std::uint64_t start(std::size_t block) const;
        std::size_t capacityBytes() const;
    };

    // The sum of the first `count` lengths of the chunk's block `block`.
    static std::uint64_t SumLengths(const Chunk& chunk, std::size_t block, std::size_t count);

    // Shared with the indexes of the same text grown further; never written once shared.
    std::vector<std::shared_ptr<const Chunk>> chunks_;
    // An index of one line, which starts at 0, holds no chunk.
    std::size_t lineCount_ = 1;
};

// Makes a LineIndex from the starts of lines as a scan finds them, so that a text read piece by
// piece through a small buffer is indexed as it goes. Fed either pieces of the text in order, as
// bytes or as the starts found in them, or the starts themselves; not both.
class LineIndex::Builder {
public:
    // `mayTake` is asked before the index takes more memory: each chunk of blocks and each
    // growth of a chunk's escaped lengths. Refused, the builder throws std::bad_alloc, having taken
    // nothing more. None grants everything.
    explicit Builder(MemoryCheck mayTake = {});
    // Goes on from `lines`, the index of a text of `textSize` bytes whose last byte is
    // `lastByte`, so that what is appended to the text is indexed without going through it
    // again. A break at the very end is measured again with the byte that follows it.
    Builder(const LineIndex& lines, std::uint64_t textSize, char lastByte,
            MemoryCheck mayTake = {});

    // The next bytes of the text. A CR ending one piece and an LF starting the next are one
    // break, as they would be in the whole text.
    void addText(std::string_view piece);
    // The next `size` bytes of the text, whose first and last bytes are `first` and `last`, with
    // the starts FindLineStarts found in them with no byte before: a piece indexed elsewhere.
    void addFound(std::uint64_t size, char first, char last, std::span<const std::uint32_t> starts);
    // A line starts at `start`. Throws std::invalid_argument when that is not beyond the start
    // of the line before, and std::bad_alloc when the index does not fit.
    void addLineStart(std::uint64_t start);

    // The index of every line added; the builder is spent.
    LineIndex finish() &&;

private:
    void flushBlock();
    // The last block's lines back into pending_.
    void reopenLastBlock();
    // The chunk that block `block` goes into, private to this builder, with room for
    // `escapedBytes` more escaped lengths; takes the memory for it first.
    Chunk& chunkToFill(std::size_t block, std::size_t escapedBytes);
    // Asks for `bytes` more, throwing std::bad_alloc when refused.
    void take(std::uint64_t bytes) const;

    MemoryCheck mayTake_;
    LineIndex index_;
    // The last chunk, while this builder alone holds it and may write to it.
    std::shared_ptr<Chunk> filling_;
    // The starts of the block being filled; the first is the block's start.
    std::array<std::uint64_t, kBlockLines> pending_{};
    std::size_t pendingCount_ = 1;
    // Bytes of text added so far.
    std::uint64_t textSize_ = 0;
    // The last byte added begins a break, whose length the next byte decides.
    bool breakAtEnd_ = false;
    char lastByte_ = 0;
};

}  // namespace journal
