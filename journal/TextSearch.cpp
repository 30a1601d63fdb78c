#include "journal/TextSearch.h"

#include <array>
#include <cstring>
#include <string>

#include "journal/Cp1251.h"

namespace journal {

namespace {

std::uint8_t Byte(char c) {
    return static_cast<std::uint8_t>(c);
}

// The earliest of the two case variants of a one-byte term.
std::int64_t FindByteIgnoringCase(std::string_view text, std::uint8_t folded, std::size_t start) {
    std::uint8_t other = folded;
    for (unsigned b = 0; b < 256; ++b) {
        if (b != folded && Cp1251FoldCase(static_cast<std::uint8_t>(b)) == folded) {
            other = static_cast<std::uint8_t>(b);
            break;
        }
    }
    const char* base = text.data();
    const char* hit =
        static_cast<const char*>(std::memchr(base + start, folded, text.size() - start));
    if (other != folded) {
        const std::size_t limit =
            hit == nullptr ? text.size() : static_cast<std::size_t>(hit - base);
        const char* hitOther =
            static_cast<const char*>(std::memchr(base + start, other, limit - start));
        if (hitOther != nullptr) {
            hit = hitOther;
        }
    }
    return hit == nullptr ? -1 : static_cast<std::int64_t>(hit - base);
}

}  // namespace

std::int64_t FindIgnoringCase(std::string_view text, std::string_view term, std::size_t start) {
    const std::size_t m = term.size();
    const std::size_t n = text.size();
    if (m == 0 || start >= n || n - start < m) {
        return -1;
    }

    std::string folded(term);
    for (char& c : folded) {
        c = static_cast<char>(Cp1251FoldCase(Byte(c)));
    }
    if (m == 1) {
        return FindByteIgnoringCase(text, Byte(folded[0]), start);
    }

    // Horspool: the skip of a text byte depends on its fold only.
    std::array<std::size_t, 256> foldedSkip;
    foldedSkip.fill(m);
    for (std::size_t i = 0; i + 1 < m; ++i) {
        foldedSkip[Byte(folded[i])] = m - 1 - i;
    }
    std::array<std::size_t, 256> skip;
    std::array<std::uint8_t, 256> fold;
    for (unsigned b = 0; b < 256; ++b) {
        fold[b] = Cp1251FoldCase(static_cast<std::uint8_t>(b));
        skip[b] = foldedSkip[fold[b]];
    }

    const std::uint8_t last = Byte(folded[m - 1]);
    const auto* t = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto* f = reinterpret_cast<const std::uint8_t*>(folded.data());
    for (std::size_t pos = start; pos <= n - m;) {
        const std::uint8_t tail = t[pos + m - 1];
        if (fold[tail] == last) {
            std::size_t i = 0;
            while (i + 1 < m && fold[t[pos + i]] == f[i]) {
                ++i;
            }
            if (i + 1 == m) {
                return static_cast<std::int64_t>(pos);
            }
        }
        pos += skip[tail];
    }
    return -1;
}

}  // namespace journal
