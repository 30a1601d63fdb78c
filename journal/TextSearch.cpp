#include "journal/TextSearch.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "journal/Cp1251.h"
#include "journal/Isa.h"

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

// Blocks are searched this many at a time.
constexpr std::size_t kSearchBlocks = 64;

// Kept from one search to the next: a stretch of fresh memory costs more to touch than a small
// journal's whole search.
std::string& StretchBuffer() {
    thread_local std::string buffer;
    return buffer;
}

// The text kept whole goes a piece at a time too, so that its search can be stopped: pieces of
// kSearchProgressBytes of match starts, each with the term's length less one byte past it.
std::int64_t FindInWhole(std::string_view text, std::string_view term, std::size_t start,
                         const SearchProgress& progress) {
    const std::size_t m = term.size();
    for (std::size_t from = start; from + m <= text.size(); from += kSearchProgressBytes) {
        if (progress && !progress(from - start)) {
            return kSearchStopped;
        }
        const std::size_t to =
            std::min<std::size_t>(text.size(), from + kSearchProgressBytes + m - 1);
        const std::int64_t found = FindIgnoringCase(text.substr(0, to), term, from);
        if (found >= 0) {
            return found;
        }
    }
    return -1;
}

std::int64_t FindLastInWhole(std::string_view text, std::string_view term, std::size_t end,
                             const SearchProgress& progress) {
    const std::size_t m = term.size();
    // Matches that end at or before `to`, whose starts lie in [low, to - m].
    for (std::size_t to = end; to >= m;) {
        if (progress && !progress(end - to)) {
            return kSearchStopped;
        }
        const std::size_t low =
            to - m >= kSearchProgressBytes ? to - m + 1 - kSearchProgressBytes : 0;
        const std::int64_t found = FindLastIgnoringCase(text.substr(low, to - low), term, to - low);
        if (found >= 0) {
            return static_cast<std::int64_t>(low) + found;
        }
        if (low == 0) {
            break;
        }
        to = low - 1 + m;
    }
    return -1;
}

}  // namespace

std::int64_t FindIgnoringCase(TextReader& reader, std::string_view term, std::uint64_t start,
                              const SearchProgress& progress) {
    if (term.empty() || start >= reader.size()) {
        return -1;
    }
    if (const auto whole = reader.store()->whole()) {
        return FindInWhole(*whole, term, static_cast<std::size_t>(start), progress);
    }
    const TextStore& store = *reader.store();
    std::string& stretch = StretchBuffer();
    stretch.clear();
    // The text of `stretch` starts here; it keeps the end of the stretch before, so that a
    // match across two stretches is found.
    std::uint64_t stretchStart = start;
    for (std::size_t block = store.blockOf(start); block < store.blockCount();
         block += kSearchBlocks) {
        const std::uint64_t blockStart = store.blockStart(block);
        if (progress && !progress(std::max(blockStart, start) - start)) {
            return kSearchStopped;
        }
        if (blockStart < start) {
            stretch.clear();
        } else {
            const std::size_t keep = std::min(stretch.size(), term.size() - 1);
            stretch.erase(0, stretch.size() - keep);
            stretchStart = blockStart - keep;
        }
        if (!reader.readBlocks(block, kSearchBlocks, stretch)) {
            return -1;
        }
        if (blockStart < start) {
            stretch.erase(0, static_cast<std::size_t>(start - blockStart));
        }
        const std::int64_t found = FindIgnoringCase(stretch, term, 0);
        if (found >= 0) {
            return static_cast<std::int64_t>(stretchStart) + found;
        }
    }
    return -1;
}

std::int64_t FindLastIgnoringCase(TextReader& reader, std::string_view term, std::uint64_t end,
                                  const SearchProgress& progress) {
    end = std::min(end, reader.size());
    if (term.empty() || term.size() > end) {
        return -1;
    }
    if (const auto whole = reader.store()->whole()) {
        return FindLastInWhole(*whole, term, static_cast<std::size_t>(end), progress);
    }
    const TextStore& store = *reader.store();
    std::string& stretch = StretchBuffer();
    stretch.clear();
    std::string next;
    // Stretches go backwards, each followed by the start of the one after it.
    std::size_t last = store.blockOf(end - 1) + 1;
    while (last > 0) {
        if (progress && !progress(end - std::min(end, store.blockStart(last)))) {
            return kSearchStopped;
        }
        const std::size_t first = last >= kSearchBlocks ? last - kSearchBlocks : 0;
        const std::size_t keep = std::min(stretch.size(), term.size() - 1);
        next.assign(stretch, 0, keep);
        stretch.clear();
        if (!reader.readBlocks(first, last - first, stretch)) {
            return -1;
        }
        const std::uint64_t stretchStart = store.blockStart(first);
        stretch.append(next);
        const std::uint64_t stretchEnd =
            std::min<std::uint64_t>(end, stretchStart + stretch.size());
        const std::int64_t found = FindLastIgnoringCase(
            stretch, term, static_cast<std::size_t>(stretchEnd - stretchStart));
        if (found >= 0) {
            return static_cast<std::int64_t>(stretchStart) + found;
        }
        last = first;
    }
    return -1;
}

}  // namespace journal
