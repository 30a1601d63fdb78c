#include "journal/Utf8Lines.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

#include "journal/LineIndex.h"

namespace journal {

namespace {

// What a byte of the upper half adds to the size beyond its one byte: 1 for the two-byte
// forms, 2 for the three-byte ones (U+0800 and up).
std::array<std::uint8_t, 256> MakeExtraBytes() {
    std::array<std::uint8_t, 256> extra{};
    for (unsigned b = 0x80; b < 256; ++b) {
        extra[b] = Cp1251ToUnicode(static_cast<std::uint8_t>(b)) < 0x800 ? 1 : 2;
    }
    return extra;
}

}  // namespace

std::size_t Utf8LinesSize(std::string_view text) {
    static const std::array<std::uint8_t, 256> extra = MakeExtraBytes();
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    std::size_t size = text.size();
    std::size_t i = 0;
    // Eight bytes a step: every byte of the upper half adds one, and those of 80..BF (the only
    // ones with three-byte forms; C0..FF are all letters of two) are looked up one by one.
    for (; std::endian::native == std::endian::little && i + 8 <= text.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + i, sizeof word);
        const std::uint64_t high = word & kHighBits;
        if (high == 0) {
            continue;
        }
        size += static_cast<std::size_t>(std::popcount(high));
        // Bit 6 of each byte moved to its bit 7: set where the byte is below C0.
        for (std::uint64_t below = high & ~(word << 1); below != 0; below &= below - 1) {
            const auto at = static_cast<unsigned>(std::countr_zero(below)) / 8;
            size += extra[static_cast<std::uint8_t>(text[i + at])] - 1u;
        }
    }
    for (; i < text.size(); ++i) {
        size += extra[static_cast<std::uint8_t>(text[i])];
    }
    // Every break is one LF: a CR LF loses a byte.
    for (std::size_t pos = FindLineBreak(text, 0); pos < text.size();
         pos = FindLineBreak(text, pos)) {
        const std::size_t length = LineBreakLength(text, pos);
        size -= length - 1;
        pos += length;
    }
    return size;
}

Utf8LinesWriter::Utf8LinesWriter(std::string_view text, std::size_t window)
    : text_(text), window_(std::max<std::size_t>(window, 1)) {}

std::size_t Utf8LinesWriter::next(char* out) {
    const std::size_t size = text_.size();
    if (pos_ >= size) {
        return 0;
    }
    std::size_t end = pos_ + std::min(window_, size - pos_);
    if (end < size && text_[end - 1] == '\r' && text_[end] == '\n') {
        ++end;
    }
    // Breaks looked for inside the window only: a text with none would be searched to its end
    // for every window.
    const std::string_view window = text_.substr(0, end);
    char* o = out;
    for (std::size_t i = pos_; i < end;) {
        const std::size_t lineBreak = FindLineBreak(window, i);
        o += Cp1251ToUtf8(window.substr(i, lineBreak - i), o);
        if (lineBreak == end) {
            break;
        }
        *o++ = '\n';
        i = lineBreak + LineBreakLength(window, lineBreak);
    }
    pos_ = end;
    return static_cast<std::size_t>(o - out);
}

void WriteUtf8Lines(std::string_view text, char* out, std::size_t size) {
    Utf8LinesWriter writer(text);
    const std::size_t capacity = writer.pieceCapacity();
    std::unique_ptr<char[]> scratch;
    std::size_t written = 0;
    while (written < size) {
        // Straight into `out` while a whole piece fits; the last few through scratch room, as
        // the converter may store a byte past what it writes.
        std::size_t piece = 0;
        if (size - written >= capacity) {
            piece = writer.next(out + written);
        } else {
            if (!scratch) {
                scratch = std::make_unique<char[]>(capacity);
            }
            piece = std::min(writer.next(scratch.get()), size - written);
            std::memcpy(out + written, scratch.get(), piece);
        }
        if (piece == 0) {
            break;
        }
        written += piece;
    }
}

void AppendUtf8Lines(std::string_view text, std::string& out) {
    const std::size_t size = Utf8LinesSize(text);
    const std::size_t start = out.size();
    out.resize(start + size);
    WriteUtf8Lines(text, out.data() + start, size);
}

}  // namespace journal
