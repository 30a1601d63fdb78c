#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "journal/Cp1251.h"

namespace journal {

// The 8-bit text as other programs take it from the clipboard: UTF-8, with each line break
// (CR LF, lone CR, lone LF) one LF.

// The exact size of that UTF-8 for `text`.
std::size_t Utf8LinesSize(std::string_view text);

// Makes that UTF-8 a window of the text at a time, so that a text of gigabytes needs no scratch
// room bigger than one window's. A CR LF is never split between two windows.
class Utf8LinesWriter {
public:
    static constexpr std::size_t kDefaultWindow = std::size_t{64} << 10;

    explicit Utf8LinesWriter(std::string_view text, std::size_t window = kDefaultWindow);

    // The room `out` must have for next(): one window, and the LF of a CR LF it ends in.
    std::size_t pieceCapacity() const { return Utf8Capacity(window_ + 1); }
    // Writes the UTF-8 of the next window into `out`; returns its size, 0 once all is written.
    std::size_t next(char* out);

private:
    std::string_view text_;
    std::size_t window_;
    std::size_t pos_ = 0;
};

// Writes the whole UTF-8 into `out`, which holds exactly Utf8LinesSize(text) bytes (passed as
// `size`), nothing past it.
void WriteUtf8Lines(std::string_view text, char* out, std::size_t size);

// Appends the whole UTF-8 to `out`, grown once to its exact size.
void AppendUtf8Lines(std::string_view text, std::string& out);

}  // namespace journal
