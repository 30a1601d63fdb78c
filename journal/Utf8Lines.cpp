#include "journal/Utf8Lines.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

#include "journal/Cp1251.h"
#include "journal/Isa.h"
#include "journal/LineIndex.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace journal {

namespace {

// Each byte's share of the clipboard's UTF-8: its UTF-8 form, but a CR is an LF here; the one
// before an LF is dropped by the callers, so that a CR LF is one LF.
using LineForm = Utf8Form;

const std::array<LineForm, 256>& LineForms() {
    static const std::array<LineForm, 256> forms = [] {
        std::array<LineForm, 256> made = Utf8Forms();
        made['\r'] = made['\n'];
        return made;
    }();
    return forms;
}

// Whether the byte at `i` is the CR of a CR LF, which gives nothing.
inline bool CrBeforeLf(std::string_view text, std::size_t i) {
    return text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
}

std::size_t SizePortable(std::string_view text, std::size_t i, std::size_t size) {
    const std::array<LineForm, 256>& forms = LineForms();
    for (; i < text.size(); ++i) {
        if (!CrBeforeLf(text, i)) {
            size += forms[static_cast<std::uint8_t>(text[i])].size;
        }
    }
    return size;
}

// Writes the UTF-8 of text[i..] into [o, outEnd), each form only as far as there is room:
// nothing is stored past the end.
void WritePortable(std::string_view text, std::size_t i, char* o, char* outEnd) {
    const std::array<LineForm, 256>& forms = LineForms();
    for (; i < text.size() && o < outEnd; ++i) {
        if (CrBeforeLf(text, i)) {
            continue;
        }
        const LineForm& form = forms[static_cast<std::uint8_t>(text[i])];
        if (outEnd - o >= 4) {
            std::memcpy(o, form.bytes.data(), form.bytes.size());
            o += form.size;
        } else {
            const std::size_t n =
                std::min<std::size_t>(form.size, static_cast<std::size_t>(outEnd - o));
            std::memcpy(o, form.bytes.data(), n);
            o += n;
        }
    }
}

#if defined(__x86_64__)

// The bits set of a step's mask, without the popcnt instruction, which x86-64 lacks as a
// baseline and which the compiler would otherwise call a library function for.
inline unsigned Count16(unsigned mask) {
    mask -= (mask >> 1) & 0x5555u;
    mask = (mask & 0x3333u) + ((mask >> 2) & 0x3333u);
    mask = (mask + (mask >> 4)) & 0x0F0Fu;
    return (mask + (mask >> 8)) & 0x1Fu;
}

// Sixteen bytes a step: a step of plain ASCII without a CR is its own UTF-8; in any other, the
// bytes of the upper half below C0 (the only ones that can take three bytes; C0..FF are all
// letters of two) are looked up one by one, and a CR before an LF takes one off. The LF after a
// step's last byte is read from the next step's first.
std::size_t SizeSse2(std::string_view text) {
    const std::array<LineForm, 256>& forms = LineForms();
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i c0 = _mm_set1_epi8(static_cast<char>(0xC0));
    const char* const data = text.data();
    std::size_t size = 0;
    std::size_t i = 0;
    for (; i + 17 <= text.size(); i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 1));
        const auto high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
        const auto crs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, cr)));
        size += 16;
        if ((high | crs) == 0) {
            continue;
        }
        const auto crLfs = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(after, lf))));
        const auto letters =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(bytes, c0), c0)));
        size += std::size_t{Count16(high)} - std::size_t{Count16(crLfs)};
        for (unsigned rest = high & ~letters; rest != 0; rest &= rest - 1) {
            const auto at = static_cast<std::size_t>(std::countr_zero(rest));
            size += forms[static_cast<std::uint8_t>(data[i + at])].size - 2u;
        }
    }
    return SizePortable(text, i, size);
}

// Runs of ASCII found sixteen bytes at a time and stored whole, sixteen bytes a store of which
// only the run counts; each byte of the upper half and each CR through the table. Stops while
// a step's widest output (three bytes a byte) and a whole store still fit, the rest written
// exactly.
void WriteSse2(std::string_view text, char* out, std::size_t size) {
    const std::array<LineForm, 256>& forms = LineForms();
    const __m128i cr = _mm_set1_epi8('\r');
    const char* const data = text.data();
    char* o = out;
    char* const outEnd = out + size;
    constexpr std::size_t kMargin = 3 * 16 + 16;
    std::size_t i = 0;
    while (i + 17 <= text.size() && static_cast<std::size_t>(outEnd - o) >= kMargin) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const auto special = static_cast<unsigned>(_mm_movemask_epi8(bytes) |
                                                   _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, cr)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), bytes);
        if (special == 0) {
            i += 16;
            o += 16;
            continue;
        }
        const auto run = static_cast<std::size_t>(std::countr_zero(special));
        i += run;
        o += run;
        // The special bytes in a row, such as a word of Cyrillic, without going back to the
        // vector: at most the sixteen of this step, so the margin holds.
        const std::size_t stop = i + (16 - run);
        do {
            const auto byte = static_cast<std::uint8_t>(data[i]);
            if (byte != '\r' || data[i + 1] != '\n') {
                const LineForm& form = forms[byte];
                std::memcpy(o, form.bytes.data(), form.bytes.size());
                o += form.size;
            }
            ++i;
        } while (i < stop && (static_cast<std::uint8_t>(data[i]) >= 0x80 || data[i] == '\r'));
    }
    WritePortable(text, i, o, outEnd);
}

#endif

}  // namespace

std::size_t Utf8LinesSize(Isa isa, std::string_view text) {
#if defined(__x86_64__)
    if (isa != Isa::kPortable) {
        return SizeSse2(text);
    }
#endif
    static_cast<void>(isa);
    return SizePortable(text, 0, 0);
}

void WriteUtf8Lines(Isa isa, std::string_view text, char* out, std::size_t size) {
#if defined(__x86_64__)
    if (isa != Isa::kPortable) {
        WriteSse2(text, out, size);
        return;
    }
#endif
    static_cast<void>(isa);
    WritePortable(text, 0, out, out + size);
}

std::size_t Utf8LinesSize(std::string_view text) {
    static const Isa isa = RunnableIsas().back();
    return Utf8LinesSize(isa, text);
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
    static const Isa isa = RunnableIsas().back();
    WriteUtf8Lines(isa, text, out, size);
}

void AppendUtf8Lines(std::string_view text, std::string& out) {
    const std::size_t size = Utf8LinesSize(text);
    const std::size_t start = out.size();
    out.resize(start + size);
    WriteUtf8Lines(text, out.data() + start, size);
}

}  // namespace journal
