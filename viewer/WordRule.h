#pragma once

#include <QChar>
#include <cstddef>
#include <string_view>

namespace viewer {

// What a word is, wherever the viewer needs one: word moves, double-click and the words told
// to screen readers. A word is a run of letters, digits and '_'; blanks, punctuation and line
// breaks lie between words.
bool IsWordCharacter(QChar ch);
// The same for a byte of the Windows-1251 text.
bool IsWordByte(char byte);

// How far one word move reads. A move that meets no word start within it stops at its end, so
// that a run of millions of blanks or letters costs a bounded read per key, and the next key
// goes on from there.
inline constexpr std::size_t kWordMoveReach = std::size_t{1} << 16;

// Where Ctrl+Right goes from `pos` in `bytes`: past the rest of the word at `pos`, then past
// what lies between words, line breaks included; bytes.size() when no word starts after.
std::size_t NextWordStart(std::string_view bytes, std::size_t pos);
// Where Ctrl+Left goes from `pos`: back over what lies between words, then to the start of the
// word before it; 0 when there is none.
std::size_t PreviousWordStart(std::string_view bytes, std::size_t pos);

}  // namespace viewer
