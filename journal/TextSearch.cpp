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

// What a search for a term sets up once: the term folded, and the tables each form uses.
struct PreparedTerm {
    std::array<std::uint8_t, 256> fold;
    std::string folded;
    // For a one-byte term: the other byte of the same fold, or the folded byte itself.
    std::uint8_t other = 0;
    // Horspool: how far the byte under the term's end moves it on.
    std::array<std::size_t, 256> skip;
};

PreparedTerm PrepareTerm(std::string_view term) {
    PreparedTerm prepared;
    const std::size_t m = term.size();
    for (unsigned b = 0; b < 256; ++b) {
        prepared.fold[b] = Cp1251FoldCase(static_cast<std::uint8_t>(b));
    }
    prepared.folded.resize(m);
    for (std::size_t i = 0; i < m; ++i) {
        prepared.folded[i] = static_cast<char>(prepared.fold[Byte(term[i])]);
    }
    if (m == 1) {
        const std::uint8_t folded = Byte(prepared.folded[0]);
        prepared.other = folded;
        for (unsigned b = 0; b < 256; ++b) {
            if (b != folded && prepared.fold[b] == folded) {
                prepared.other = static_cast<std::uint8_t>(b);
                break;
            }
        }
    }
    // The skip of a text byte depends on its fold only.
    std::array<std::size_t, 256> foldedSkip;
    foldedSkip.fill(m);
    for (std::size_t i = 0; i + 1 < m; ++i) {
        foldedSkip[Byte(prepared.folded[i])] = m - 1 - i;
    }
    for (unsigned b = 0; b < 256; ++b) {
        prepared.skip[b] = foldedSkip[prepared.fold[b]];
    }
    return prepared;
}

// The earliest of the two case variants of a one-byte term.
std::int64_t FindByteIgnoringCase(std::string_view text, const PreparedTerm& prepared,
                                  std::size_t start) {
    const auto folded = Byte(prepared.folded[0]);
    const char* base = text.data();
    const char* hit =
        static_cast<const char*>(std::memchr(base + start, folded, text.size() - start));
    if (prepared.other != folded) {
        const std::size_t limit =
            hit == nullptr ? text.size() : static_cast<std::size_t>(hit - base);
        const char* hitOther =
            static_cast<const char*>(std::memchr(base + start, prepared.other, limit - start));
        if (hitOther != nullptr) {
            hit = hitOther;
        }
    }
    return hit == nullptr ? -1 : static_cast<std::int64_t>(hit - base);
}

// Byte at a time, with Horspool skips: the form for processors without vectors, and for terms
// the vector filter cannot take.
std::int64_t FindPortable(std::string_view text, const PreparedTerm& prepared, std::size_t start) {
    const std::size_t m = prepared.folded.size();
    const std::size_t n = text.size();
    if (m == 1) {
        return FindByteIgnoringCase(text, prepared, start);
    }
    const std::uint8_t last = Byte(prepared.folded[m - 1]);
    const auto* t = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto* f = reinterpret_cast<const std::uint8_t*>(prepared.folded.data());
    for (std::size_t pos = start; pos <= n - m;) {
        const std::uint8_t tail = t[pos + m - 1];
        if (prepared.fold[tail] == last) {
            std::size_t i = 0;
            while (i + 1 < m && prepared.fold[t[pos + i]] == f[i]) {
                ++i;
            }
            if (i + 1 == m) {
                return static_cast<std::int64_t>(pos);
            }
        }
        pos += prepared.skip[tail];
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

bool MakeNeedle(const PreparedTerm& term, Needle& needle) {
    needle.fold = term.fold;
    needle.folded = term.folded;
    needle.second = term.folded.size() - 1;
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

struct TermFinder::Prepared {
    PreparedTerm term;
    Isa isa = Isa::kPortable;
    // The vector form, when the processor has one and the filter can take the term.
    bool vector = false;
#if defined(__x86_64__)
    Needle needle;
#endif
};

TermFinder::TermFinder(Isa isa, std::string_view term) {
    auto prepared = std::make_unique<Prepared>();
    prepared->term = PrepareTerm(term);
    prepared->isa = isa;
#if defined(__x86_64__)
    prepared->vector =
        isa != Isa::kPortable && !term.empty() && MakeNeedle(prepared->term, prepared->needle);
#endif
    prepared_ = std::move(prepared);
}

TermFinder::TermFinder(std::string_view term) : TermFinder(RunnableIsas().back(), term) {}

TermFinder::~TermFinder() = default;
TermFinder::TermFinder(TermFinder&&) noexcept = default;

std::int64_t TermFinder::find(std::string_view text, std::size_t start) const {
    const std::size_t m = prepared_->term.folded.size();
    const std::size_t n = text.size();
    if (m == 0 || start >= n || n - start < m) {
        return -1;
    }
#if defined(__x86_64__)
    if (prepared_->vector) {
        const auto* t = reinterpret_cast<const std::uint8_t*>(text.data());
        return prepared_->isa == Isa::kAvx2 ? FindAvx2(t, n, prepared_->needle, start)
                                            : FindSse2(t, n, prepared_->needle, start);
    }
#endif
    return FindPortable(text, prepared_->term, start);
}

std::int64_t FindIgnoringCase(Isa isa, std::string_view text, std::string_view term,
                              std::size_t start) {
    return TermFinder(isa, term).find(text, start);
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
