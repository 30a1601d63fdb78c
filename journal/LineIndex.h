#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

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

// Where each line of a text starts. Text positions are bytes, so a CR LF counts as two.
// A text of n breaks has n + 1 lines; the last one may be empty.
class LineIndex {
public:
    LineIndex() = default;
    // Throws std::bad_alloc when the index does not fit.
    static LineIndex Build(std::string_view text);

    std::size_t lineCount() const { return starts_.size(); }
    std::uint64_t lineStart(std::size_t line) const { return starts_[line]; }
    // Where the line's text ends: its break, or the end of the text for the last line.
    std::uint64_t lineEnd(std::string_view text, std::size_t line) const;
    // The line that holds `pos`; a position inside a break belongs to the line it ends.
    std::size_t lineOf(std::uint64_t pos) const;

private:
    std::vector<std::uint64_t> starts_{0};
};

}  // namespace journal
