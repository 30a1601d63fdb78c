#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "journal/JournalText.h"

namespace journal {

// Character offsets of a journal's text read with each line break as one character, as
// accessibility tools count text, against its byte positions, where a CR LF is two.
//
// Built once per text in one pass over its lines; it keeps the number of CR LF breaks before
// every kStride-th line, so either way a lookup costs a binary search and at most kStride
// lines, however big the text.
class CharacterOffsets {
public:
    static constexpr std::size_t kStride = 256;

    CharacterOffsets() = default;
    // Throws std::bad_alloc when the table does not fit.
    static CharacterOffsets Build(const JournalText& text, TextReader& reader);

    // Characters in the whole text.
    std::uint64_t count() const { return count_; }
    // The offset of the character at `pos`; the LF of a CR LF counts as its CR. Positions past
    // the end give count().
    std::uint64_t offsetOf(const JournalText& text, TextReader& reader, std::uint64_t pos) const;
    // The position of the character at `offset`; offsets past the end give the text's size.
    std::uint64_t positionOf(const JournalText& text, TextReader& reader,
                             std::uint64_t offset) const;

private:
    // CR LF breaks ending the lines before `line`.
    std::uint64_t crLfBefore(const JournalText& text, TextReader& reader, std::size_t line) const;
    // The offset where `line` starts.
    std::uint64_t lineOffset(const JournalText& text, TextReader& reader, std::size_t line) const;

    std::vector<std::uint64_t> checkpoints_{0};
    std::uint64_t count_ = 0;
};

// Whether line `line` ends in a CR LF.
bool EndsInCrLf(const JournalText& text, TextReader& reader, std::size_t line);

}  // namespace journal
