#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace journal {

// The Windows-1251 code page, the 8-bit text every journal decodes to.

// The Unicode character a byte stands for; the one undefined byte (0x98) gives U+FFFD.
char16_t Cp1251ToUnicode(std::uint8_t byte);

// The byte of a Unicode character, if the code page has one.
std::optional<std::uint8_t> UnicodeToCp1251(char16_t ch);

// Each byte's UTF-8 form, padded to four bytes so every byte can be copied the same way.
struct Utf8Form {
    std::array<char, 4> bytes{};
    std::uint8_t size = 0;
};
const std::array<Utf8Form, 256>& Utf8Forms();

// The room Cp1251ToUtf8 needs for `size` bytes of text: every character of the upper half
// takes two or three bytes, and the last may store one more that is not counted.
constexpr std::size_t Utf8Capacity(std::size_t size) {
    return 3 * size + 1;
}

// Writes `text` as UTF-8 into `out`, which must hold Utf8Capacity(text.size()) bytes; returns
// the bytes written. Control bytes and line breaks stay as they are.
std::size_t Cp1251ToUtf8(std::string_view text, char* out);

// The small letter for a capital (A-Z and every letter of the code page), any other byte as
// it is: two bytes match regardless of case when their folds are equal.
std::uint8_t Cp1251FoldCase(std::uint8_t byte);

}  // namespace journal
