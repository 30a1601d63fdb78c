#include "journal/LineIndex.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace journal {

std::size_t FindLineBreak(std::string_view text, std::size_t from) {
    const std::size_t n = text.size();
    std::size_t i = from;
#if defined(__SSE2__)
    // Sixteen bytes a step: journals have long runs between breaks.
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; i + 16 <= n; i += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        const int mask =
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, cr), _mm_cmpeq_epi8(chunk, lf)));
        if (mask != 0) {
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        }
    }
#endif
    for (; i < n; ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            return i;
        }
    }
    return n;
}

LineIndex LineIndex::Build(std::string_view text) {
    // Counted first, so that the index takes exactly its size: a second pass at this speed
    // costs less than a vector grown by doubling, which peaks at twice the size.
    std::size_t breaks = 0;
    for (std::size_t pos = FindLineBreak(text, 0); pos < text.size();
         pos = FindLineBreak(text, pos)) {
        pos += LineBreakLength(text, pos);
        ++breaks;
    }
    LineIndex index;
    index.starts_.reserve(breaks + 1);
    for (std::size_t pos = FindLineBreak(text, 0); pos < text.size();
         pos = FindLineBreak(text, pos)) {
        pos += LineBreakLength(text, pos);
        index.starts_.push_back(pos);
    }
    return index;
}

std::uint64_t LineIndex::lineEnd(std::string_view text, std::size_t line) const {
    if (line + 1 >= starts_.size()) {
        return text.size();
    }
    const std::uint64_t next = starts_[line + 1];
    const bool crlf =
        next >= 2 && text[next - 1] == '\n' && text[next - 2] == '\r' && next - 2 >= starts_[line];
    return next - (crlf ? 2 : 1);
}

std::size_t LineIndex::lineOf(std::uint64_t pos) const {
    const auto after = std::upper_bound(starts_.begin(), starts_.end(), pos);
    return static_cast<std::size_t>(after - starts_.begin()) - 1;
}

}  // namespace journal
