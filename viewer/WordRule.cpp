/*
 * Tells word characters from the rest and scans bytes for word starts. The byte test looks up a
 * table filled from the character test, so the two agree on what a word is.
 */
#include "viewer/WordRule.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "journal/Cp1251.h"

namespace viewer {

namespace {

// Asked for every byte a move passes: worked out once for the code page.
const std::array<bool, 256>& WordBytes() {
    static const std::array<bool, 256> table = [] {
        std::array<bool, 256> words{};
        for (unsigned byte = 0; byte < 256; ++byte) {
            words[byte] =
                IsWordCharacter(QChar(journal::Cp1251ToUnicode(static_cast<std::uint8_t>(byte))));
        }
        return words;
    }();
    return table;
}

}  // namespace

bool IsWordCharacter(QChar ch) {
    return ch.isLetterOrNumber() || ch == QLatin1Char('_');
}

bool IsWordByte(char byte) {
    // A plain char may be signed, so without the cast a byte from 0x80 up could give an index
    // outside the table.
    return WordBytes()[static_cast<std::uint8_t>(byte)];
}

// In "ab, cd" from 0, the loops stop at 2 and then 4.
std::size_t NextWordStart(std::string_view bytes, std::size_t pos) {
    while (pos < bytes.size() && IsWordByte(bytes[pos])) ++pos;
    while (pos < bytes.size() && !IsWordByte(bytes[pos])) ++pos;
    return pos;
}

std::size_t PreviousWordStart(std::string_view bytes, std::size_t pos) {
    pos = std::min(pos, bytes.size());
    while (pos > 0 && !IsWordByte(bytes[pos - 1])) --pos;
    while (pos > 0 && IsWordByte(bytes[pos - 1])) --pos;
    return pos;
}

}  // namespace viewer
