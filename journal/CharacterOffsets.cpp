/*
 * Converts between byte positions, where a CR LF takes two bytes, and character offsets, where it
 * counts as one: a line's offset is its byte start less the CR LF breaks before it. Build counts
 * those breaks once and stores a running total every kStride lines; a lookup starts from a stored
 * total and recounts the lines after it. The text given to a lookup must therefore be the one
 * Build read.
 */
#include "journal/CharacterOffsets.h"

#include <algorithm>

namespace journal {

bool EndsInCrLf(const JournalText& text, TextReader& reader, std::size_t line) {
    // The last line has no break after it, and no next start to measure against.
    if (line + 1 >= text.lines().lineCount()) {
        return false;
    }
    return text.lines().lineStart(line + 1) - LineEnd(text, reader, line) == 2;
}

CharacterOffsets CharacterOffsets::Build(const JournalText& text, TextReader& reader) {
    CharacterOffsets offsets;
    const std::size_t lines = text.lines().lineCount();
    offsets.checkpoints_.reserve(lines / kStride + 1);
    std::uint64_t crLf = 0;
    for (std::size_t line = 0; line < lines; ++line) {
        // Pushed before this line's own break is counted, so entry k covers the lines before k *
        // 256; entry 0 is the zero that checkpoints_ starts with.
        if (line > 0 && line % kStride == 0) {
            offsets.checkpoints_.push_back(crLf);
        }
        crLf += EndsInCrLf(text, reader, line) ? 1U : 0U;
    }
    offsets.count_ = text.size - crLf;
    return offsets;
}

std::uint64_t CharacterOffsets::crLfBefore(const JournalText& text, TextReader& reader,
                                           std::size_t line) const {
    std::size_t from = line / kStride * kStride;
    std::uint64_t crLf = checkpoints_[line / kStride];
    for (; from < line; ++from) {
        crLf += EndsInCrLf(text, reader, from) ? 1U : 0U;
    }
    return crLf;
}

std::uint64_t CharacterOffsets::lineOffset(const JournalText& text, TextReader& reader,
                                           std::size_t line) const {
    return text.lines().lineStart(line) - crLfBefore(text, reader, line);
}

std::uint64_t CharacterOffsets::offsetOf(const JournalText& text, TextReader& reader,
                                         std::uint64_t pos) const {
    if (pos >= text.size) {
        return count_;
    }
    const std::size_t line = text.lines().lineOf(pos);
    // Inside a CR LF, between its bytes, is still its one character.
    const std::uint64_t at = std::min(pos, LineEnd(text, reader, line));
    return lineOffset(text, reader, line) + (at - text.lines().lineStart(line));
}

std::uint64_t CharacterOffsets::positionOf(const JournalText& text, TextReader& reader,
                                           std::uint64_t offset) const {
    if (offset >= count_) {
        return text.size;
    }
    // The last checkpoint whose line starts at or before `offset`, then line by line from it.
    std::size_t block = 0;
    std::size_t low = 0;
    std::size_t high = checkpoints_.size();
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        // Usable as a search key because each line but the last holds at least its break, so
        // offsets of line starts strictly increase.
        if (text.lines().lineStart(mid * kStride) - checkpoints_[mid] <= offset) {
            block = mid;
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    std::size_t line = block * kStride;
    std::uint64_t crLf = checkpoints_[block];
    const std::size_t end = std::min(line + kStride, text.lines().lineCount());
    while (line + 1 < end) {
        const std::uint64_t next = crLf + (EndsInCrLf(text, reader, line) ? 1U : 0U);
        if (text.lines().lineStart(line + 1) - next > offset) {
            break;
        }
        crLf = next;
        ++line;
    }
    return text.lines().lineStart(line) + (offset - (text.lines().lineStart(line) - crLf));
}

}  // namespace journal
