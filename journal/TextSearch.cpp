#include "journal/TextSearch.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "journal/Cp1251.h"
#include "journal/Isa.h"
#include "journal/PiecePool.h"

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

// Byte at a time, with Horspool skips: the form for processors without vectors, and for terms
// the vector filter cannot take.
std::int64_t FindPortable(std::string_view text, std::string_view term, std::size_t start) {
    const std::size_t m = term.size();
    const std::size_t n = text.size();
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

#if defined(__x86_64__)
// The vector forms look for two bytes of the term at once, the first and the last, each in any
// of its case forms; only where both sit at the right distance is the whole term compared.
struct Needle {
    std::array<std::uint8_t, 256> fold;
    std::string folded;
    std::size_t second = 0;  // offset of the other byte looked for, from the first
    std::array<std::uint8_t, 2> firstForms{};
    std::array<std::uint8_t, 2> secondForms{};
};

// The bytes whose fold is `folded`, twice the same when there is only one. False when there
// are more than two: the filter compares against two.
bool CaseForms(const std::array<std::uint8_t, 256>& fold, std::uint8_t folded,
               std::array<std::uint8_t, 2>& forms) {
    unsigned count = 0;
    for (unsigned b = 0; b < 256; ++b) {
        if (fold[b] == folded) {
            if (count == 2) {
                return false;
            }
            forms[count++] = static_cast<std::uint8_t>(b);
        }
    }
    if (count == 1) {
        forms[1] = forms[0];
    }
    return count > 0;
}

bool MakeNeedle(std::string_view term, Needle& needle) {
    for (unsigned b = 0; b < 256; ++b) {
        needle.fold[b] = Cp1251FoldCase(static_cast<std::uint8_t>(b));
    }
    needle.folded.resize(term.size());
    for (std::size_t i = 0; i < term.size(); ++i) {
        needle.folded[i] = static_cast<char>(needle.fold[Byte(term[i])]);
    }
    needle.second = term.size() - 1;
    return CaseForms(needle.fold, Byte(needle.folded.front()), needle.firstForms) &&
           CaseForms(needle.fold, Byte(needle.folded.back()), needle.secondForms);
}

bool MatchesAt(const std::uint8_t* t, const Needle& needle) {
    const auto* f = reinterpret_cast<const std::uint8_t*>(needle.folded.data());
    for (std::size_t i = 0; i < needle.folded.size(); ++i) {
        if (needle.fold[t[i]] != f[i]) {
            return false;
        }
    }
    return true;
}

// The positions from `pos` on that are too near the end for a whole vector.
std::int64_t FindTail(const std::uint8_t* t, std::size_t n, const Needle& needle, std::size_t pos) {
    const std::size_t m = needle.folded.size();
    for (; pos + m <= n; ++pos) {
        if (MatchesAt(t + pos, needle)) {
            return static_cast<std::int64_t>(pos);
        }
    }
    return -1;
}

std::int64_t FindSse2(const std::uint8_t* t, std::size_t n, const Needle& needle, std::size_t pos) {
    constexpr std::size_t kWidth = 16;
    const auto broadcast = [](std::uint8_t b) { return _mm_set1_epi8(static_cast<char>(b)); };
    const __m128i first0 = broadcast(needle.firstForms[0]);
    const __m128i first1 = broadcast(needle.firstForms[1]);
    const __m128i second0 = broadcast(needle.secondForms[0]);
    const __m128i second1 = broadcast(needle.secondForms[1]);
    for (; n - pos >= needle.second + kWidth; pos += kWidth) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + pos));
        const __m128i b =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + pos + needle.second));
        const __m128i hits =
            _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(a, first0), _mm_cmpeq_epi8(a, first1)),
                          _mm_or_si128(_mm_cmpeq_epi8(b, second0), _mm_cmpeq_epi8(b, second1)));
        for (auto bits = static_cast<unsigned>(_mm_movemask_epi8(hits)); bits != 0;
             bits &= bits - 1) {
            const std::size_t at = pos + static_cast<std::size_t>(__builtin_ctz(bits));
            if (MatchesAt(t + at, needle)) {
                return static_cast<std::int64_t>(at);
            }
        }
    }
    return FindTail(t, n, needle, pos);
}

__attribute__((target("avx2"))) std::int64_t FindAvx2(const std::uint8_t* t, std::size_t n,
                                                      const Needle& needle, std::size_t pos) {
    constexpr std::size_t kWidth = 32;
    const __m256i first0 = _mm256_set1_epi8(static_cast<char>(needle.firstForms[0]));
    const __m256i first1 = _mm256_set1_epi8(static_cast<char>(needle.firstForms[1]));
    const __m256i second0 = _mm256_set1_epi8(static_cast<char>(needle.secondForms[0]));
    const __m256i second1 = _mm256_set1_epi8(static_cast<char>(needle.secondForms[1]));
    for (; n - pos >= needle.second + kWidth; pos += kWidth) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + pos));
        const __m256i b =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t + pos + needle.second));
        const __m256i hits = _mm256_and_si256(
            _mm256_or_si256(_mm256_cmpeq_epi8(a, first0), _mm256_cmpeq_epi8(a, first1)),
            _mm256_or_si256(_mm256_cmpeq_epi8(b, second0), _mm256_cmpeq_epi8(b, second1)));
        for (auto bits = static_cast<unsigned>(_mm256_movemask_epi8(hits)); bits != 0;
             bits &= bits - 1) {
            const std::size_t at = pos + static_cast<std::size_t>(__builtin_ctz(bits));
            if (MatchesAt(t + at, needle)) {
                return static_cast<std::int64_t>(at);
            }
        }
    }
    return FindTail(t, n, needle, pos);
}
#endif

}  // namespace

std::int64_t FindIgnoringCase(Isa isa, std::string_view text, std::string_view term,
                              std::size_t start) {
    const std::size_t m = term.size();
    const std::size_t n = text.size();
    if (m == 0 || start >= n || n - start < m) {
        return -1;
    }
#if defined(__x86_64__)
    if (isa != Isa::kPortable) {
        Needle needle;
        if (MakeNeedle(term, needle)) {
            const auto* t = reinterpret_cast<const std::uint8_t*>(text.data());
            return isa == Isa::kAvx2 ? FindAvx2(t, n, needle, start)
                                     : FindSse2(t, n, needle, start);
        }
    }
#endif
    return FindPortable(text, term, start);
}

std::int64_t FindIgnoringCase(std::string_view text, std::string_view term, std::size_t start) {
    static const Isa best = RunnableIsas().back();
    return FindIgnoringCase(best, text, term, start);
}

std::int64_t FindLastIgnoringCase(std::string_view text, std::string_view term, std::size_t end) {
    const std::size_t m = term.size();
    end = std::min(end, text.size());
    if (m == 0 || m > end) {
        return -1;
    }
    std::string folded(term);
    for (char& c : folded) {
        c = static_cast<char>(Cp1251FoldCase(Byte(c)));
    }
    // Backwards is rare and interactive: a plain scan, checking the last byte first.
    const auto last = Byte(folded[m - 1]);
    for (std::size_t pos = end - m + 1; pos-- > 0;) {
        if (Cp1251FoldCase(Byte(text[pos + m - 1])) != last) {
            continue;
        }
        std::size_t i = 0;
        while (i + 1 < m && Cp1251FoldCase(Byte(text[pos + i])) == Byte(folded[i])) {
            ++i;
        }
        if (i + 1 == m) {
            return static_cast<std::int64_t>(pos);
        }
    }
    return -1;
}

namespace {

// The pieces are searched side by side; the first in their order with a match gives the
// search's result, and the ones after it are not waited for.
std::int64_t FindThroughReader(TextReader& reader, std::string_view term, bool forward,
                               std::uint64_t from, const SearchProgress& progress,
                               const SearchLayout& layout) {
    if (progress && !progress(0)) {
        return kSearchStopped;
    }
    const Pieces pieces(*reader.store(), term.size(), forward, from, layout.pieceBlocks);
    // A piece's first match, -1 when it has none.
    const auto search = [&](std::uint64_t index, TextReader& pieceReader,
                            std::string& buffer) -> std::optional<std::int64_t> {
        const std::optional<std::string_view> text = pieces.text(index, pieceReader, buffer);
        if (!text) {
            return std::nullopt;
        }
        const std::int64_t found = forward ? FindIgnoringCase(*text, term, 0)
                                           : FindLastIgnoringCase(*text, term, text->size());
        return found < 0 ? -1 : static_cast<std::int64_t>(pieces.starts(index).first) + found;
    };
    std::int64_t result = -1;
    PiecePool<std::int64_t> pool(pieces.count(), search, reader.store(), ThreadsFor(layout));
    const bool read = pool.run(reader, [&](std::uint64_t index, std::int64_t found) {
        if (found >= 0) {
            result = found;
            return false;
        }
        if (progress && !progress(pieces.coveredThrough(index))) {
            result = kSearchStopped;
            return false;
        }
        return true;
    });
    return read ? result : -1;
}

}  // namespace

std::int64_t FindIgnoringCase(TextReader& reader, std::string_view term, std::uint64_t start,
                              const SearchProgress& progress, const SearchLayout& layout) {
    if (term.empty() || start >= reader.size() || reader.size() - start < term.size()) {
        return -1;
    }
    return FindThroughReader(reader, term, true, start, progress, layout);
}

std::int64_t FindLastIgnoringCase(TextReader& reader, std::string_view term, std::uint64_t end,
                                  const SearchProgress& progress, const SearchLayout& layout) {
    end = std::min(end, reader.size());
    if (term.empty() || term.size() > end) {
        return -1;
    }
    return FindThroughReader(reader, term, false, end, progress, layout);
}

}  // namespace journal
