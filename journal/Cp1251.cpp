/*
 * Maps Windows-1251 bytes to Unicode and back, folds their case and turns whole texts into UTF-8.
 * One table of the upper half feeds both directions of the mapping and the UTF-8 forms, so a
 * change to it reaches them all. The SSSE3 path instead computes C0..FF by arithmetic and has to
 * be kept in step with that table by hand. Cp1251ToUtf8 runs that path first, steps over the byte
 * that stopped it with the table of forms, then tries it again.
 */
#include "journal/Cp1251.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace journal {

namespace {

// Indexed by byte - 0x80. Byte 0x98 has no character and holds U+FFFD, the replacement character.
constexpr std::array<char16_t, 128> kUpperHalf = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039,
    0x040A, 0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408,
    0x00A4, 0x0490, 0x00A6, 0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB,
    0x0458, 0x0405, 0x0455, 0x0457, 0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423,
    0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B,
    0x043C, 0x043D, 0x043E, 0x043F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,
};

// Capital and small letters of the upper half that do not sit 0x20 apart.
struct LetterPair {
    std::uint8_t capital;
    std::uint8_t small;
};
// No small letter here is the capital of another pair, so folding a folded byte changes nothing; a
// new pair must keep that true.
constexpr std::array<LetterPair, 15> kIrregularPairs = {{
    {0x80, 0x90},
    {0x81, 0x83},
    {0x8A, 0x9A},
    {0x8C, 0x9C},
    {0x8D, 0x9D},
    {0x8E, 0x9E},
    {0x8F, 0x9F},
    {0xA1, 0xA2},
    {0xA3, 0xBC},
    {0xA5, 0xB4},
    {0xA8, 0xB8},
    {0xAA, 0xBA},
    {0xAF, 0xBF},
    {0xB2, 0xB3},
    {0xBD, 0xBE},
}};

constexpr std::array<std::uint8_t, 256> MakeFoldTable() {
    std::array<std::uint8_t, 256> fold{};
    for (unsigned b = 0; b < 256; ++b) {
        // Small letters and bytes without case keep this value; the loops below change capitals
        // only.
        fold[b] = static_cast<std::uint8_t>(b);
    }
    for (unsigned b = 'A'; b <= 'Z'; ++b) {
        fold[b] = static_cast<std::uint8_t>(b + 0x20);
    }
    for (unsigned b = 0xC0; b <= 0xDF; ++b) {  // А..Я
        fold[b] = static_cast<std::uint8_t>(b + 0x20);
    }
    for (const LetterPair& pair : kIrregularPairs) {
        fold[pair.capital] = pair.small;
    }
    return fold;
}
constexpr std::array<std::uint8_t, 256> kFold = MakeFoldTable();

}  // namespace

char16_t Cp1251ToUnicode(std::uint8_t byte) {
    return byte < 0x80 ? static_cast<char16_t>(byte) : kUpperHalf[byte - 0x80u];
}

std::optional<std::uint8_t> UnicodeToCp1251(char16_t ch) {
    if (ch < 0x80) {
        return static_cast<std::uint8_t>(ch);
    }
    // The table holds U+FFFD for 0x98, so the search below would otherwise return that byte for a
    // replacement character.
    if (ch == 0xFFFD) {
        return std::nullopt;
    }
    for (unsigned i = 0; i < kUpperHalf.size(); ++i) {
        if (kUpperHalf[i] == ch) {
            return static_cast<std::uint8_t>(0x80u + i);
        }
    }
    return std::nullopt;
}

std::uint8_t Cp1251FoldCase(std::uint8_t byte) {
    return kFold[byte];
}

const std::array<Utf8Form, 256>& Utf8Forms() {
    // Built on the first call; the language runs this initialisation once even when several
    // threads arrive together.
    static const std::array<Utf8Form, 256> forms = [] {
        std::array<Utf8Form, 256> made{};
        for (unsigned b = 0; b < 256; ++b) {
            const char16_t ch = Cp1251ToUnicode(static_cast<std::uint8_t>(b));
            Utf8Form& form = made[b];
            if (ch < 0x80) {
                form.bytes[0] = static_cast<char>(ch);
                form.size = 1;
            } else if (ch < 0x800) {
                // U+0402 gives 0xC0 | 0x10 and 0x80 | 0x02, which is D0 82.
                form.bytes[0] = static_cast<char>(0xC0 | (ch >> 6));
                form.bytes[1] = static_cast<char>(0x80 | (ch & 0x3F));
                form.size = 2;
            } else {
                // U+20AC gives E2 82 AC. Three bytes are enough for any single char16_t, so the
                // fourth byte of a form stays zero.
                form.bytes[0] = static_cast<char>(0xE0 | (ch >> 12));
                form.bytes[1] = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
                form.bytes[2] = static_cast<char>(0x80 | (ch & 0x3F));
                form.size = 3;
            }
        }
        return made;
    }();
    return forms;
}

#if defined(__x86_64__)
namespace {

// For each set of which of eight bytes are letters А..я: the shuffle that packs their
// interleaved (lead, trail) pairs, leaving out the trail of every ASCII byte, and the bytes
// that leaves.
struct PackTable {
    std::array<std::array<std::uint8_t, 16>, 256> shuffle;
    std::array<std::uint8_t, 256> size;
};

PackTable MakePackTable() {
    PackTable table{};
    for (unsigned letters = 0; letters < 256; ++letters) {
        std::uint8_t k = 0;
        // An index with its top bit set makes the shuffle write a zero, so slots past the packed
        // bytes come out as zeros.
        table.shuffle[letters].fill(0x80);
        for (std::uint8_t i = 0; i < 8; ++i) {
            // The lead is kept for ASCII too, where it is the byte itself. With only byte 1 a
            // letter (letters = 2), the indexes are 0, 2, 3, 4, 6, 8, 10, 12, 14 and the size is
            // 9.
            table.shuffle[letters][k++] = static_cast<std::uint8_t>(2 * i);
            if ((letters >> i & 1u) != 0) {
                table.shuffle[letters][k++] = static_cast<std::uint8_t>(2 * i + 1);
            }
        }
        table.size[letters] = k;
    }
    return table;
}

// Eight bytes a step while they are ASCII or the letters А..я (C0..FF, U+0410..U+044F), which
// is nearly all of a journal; stops before any other byte of the upper half. Writes sixteen
// bytes a step, inside the capacity since eight bytes or more of input remain.
__attribute__((target("ssse3"))) void LettersSsse3(const char*& in, const char* end, char*& o) {
    static const PackTable table = MakePackTable();
    const __m128i c0 = _mm_set1_epi8(static_cast<char>(0xC0));
    const __m128i f0 = _mm_set1_epi8(static_cast<char>(0xF0));
    const __m128i d0 = _mm_set1_epi8(static_cast<char>(0xD0));
    const __m128i x30 = _mm_set1_epi8(0x30);
    const __m128i x40 = _mm_set1_epi8(0x40);
    while (end - in >= 8) {
        const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in));
        const __m128i isLetter = _mm_cmpeq_epi8(_mm_and_si128(bytes, c0), c0);
        const auto high = static_cast<unsigned>(_mm_movemask_epi8(bytes)) & 0xFFu;
        const auto letters = static_cast<unsigned>(_mm_movemask_epi8(isLetter)) & 0xFFu;
        // They differ when a byte is in 80..BF, such as A8, which the arithmetic below cannot
        // encode. Nothing of this group has been written yet, so the caller resumes exactly at its
        // first byte.
        if (high != letters) {
            return;
        }
        // А..п (C0..EF) are D0 90..BF, р..я (F0..FF) are D1 80..8F.
        const __m128i isUpper = _mm_cmpeq_epi8(_mm_and_si128(bytes, f0), f0);
        // Where the comparison matched, isUpper holds 0xFF, which is -1, so subtracting it turns
        // D0 into D1.
        const __m128i leadOfLetter = _mm_sub_epi8(d0, isUpper);
        const __m128i lead =
            _mm_or_si128(_mm_and_si128(isLetter, leadOfLetter), _mm_andnot_si128(isLetter, bytes));
        // CF gives CF - 30 = 9F, and F0 gives F0 - 30 - 40 = 80. ASCII bytes get a meaningless
        // trail here, which the shuffle drops.
        const __m128i trail = _mm_sub_epi8(_mm_sub_epi8(bytes, x30), _mm_and_si128(isUpper, x40));
        const __m128i pairs = _mm_unpacklo_epi8(lead, trail);
        const __m128i packed = _mm_shuffle_epi8(
            pairs,
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.shuffle[letters].data())));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), packed);
        // Moves past the 8 to 16 bytes that count; the next write starts over the zeros left
        // behind them.
        o += table.size[letters];
        in += 8;
    }
}

}  // namespace
#endif

// Returns the number of bytes that count and adds no terminator. Stores can reach up to eight
// bytes beyond that number, as when the sixteen-byte store ends the text with eight ASCII bytes,
// so the buffer needs room past the result.
std::size_t Cp1251ToUtf8(std::string_view text, char* out) {
    const std::array<Utf8Form, 256>& forms = Utf8Forms();
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    const char* in = text.data();
    const char* const end = in + text.size();
    char* o = out;
#if defined(__x86_64__)
    // Asked once and kept; the shuffle instruction must not run on a processor that lacks it.
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
#endif
    while (in < end) {
#if defined(__x86_64__)
        if (ssse3) {
            LettersSsse3(in, end, o);
            // The call may have used up the input, and the table lookup below reads a byte without
            // checking for the end.
            if (in == end) {
                break;
            }
        }
#endif
        // Eight ASCII bytes at a time: most journals are mostly Latin.
        if (end - in >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, in, sizeof word);
            // One test covers all eight bytes in either byte order. After the SSSE3 path it cannot
            // pass, since eight or more bytes left there include one with its top bit set; it
            // serves machines without that path.
            if ((word & kHighBits) == 0) {
                std::memcpy(o, in, sizeof word);
                in += sizeof word;
                o += sizeof word;
                continue;
            }
        }
        // All four bytes of the form go out at once, a single store; only its size counts.
        const Utf8Form& form = forms[static_cast<unsigned char>(*in++)];
        std::memcpy(o, form.bytes.data(), sizeof form.bytes);
        // Only one input byte is used up here, so the faster paths get another try at the very
        // next one.
        o += form.size;
    }
    return static_cast<std::size_t>(o - out);
}

}  // namespace journal
