#include "journal/LineIndex.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "journal/Isa.h"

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

namespace {

std::uint32_t* FindLineStartsPortable(const char* text, std::size_t from, std::size_t n,
                                      std::uint32_t base, std::uint32_t* starts) {
    for (std::size_t q = from; q < n; ++q) {
        if (StartsLine(text[q - 1], text[q])) {
            *starts++ = base + static_cast<std::uint32_t>(q);
        }
    }
    return starts;
}

#if defined(__x86_64__)
// Thirty-two positions a step, each against the byte before it. Most steps hold no start or
// one, whichever at random, so the first is written without a branch, and counted only if it
// is one: the write lands within the room promised, since no more starts than positions come
// before it.
__attribute__((target("avx2"))) std::size_t FindLineStartsAvx2(const char* text, std::size_t n,
                                                               std::uint32_t base,
                                                               std::uint32_t*& found) {
    std::uint32_t* starts = found;
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i lf = _mm256_set1_epi8('\n');
    std::size_t q = 1;
    for (; q + 32 <= n; q += 32) {
        const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + q));
        const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + q - 1));
        const __m256i start = _mm256_or_si256(
            _mm256_cmpeq_epi8(before, lf),
            _mm256_andnot_si256(_mm256_cmpeq_epi8(at, lf), _mm256_cmpeq_epi8(before, cr)));
        auto mask = static_cast<unsigned>(_mm256_movemask_epi8(start));
        const auto at0 = base + static_cast<std::uint32_t>(q);
        // The top bit only keeps the count defined when there is no start.
        *starts = at0 + static_cast<std::uint32_t>(__builtin_ctz(mask | 0x80000000u));
        starts += mask != 0;
        mask &= mask - 1;
        while (mask != 0) {
            *starts++ = at0 + static_cast<std::uint32_t>(__builtin_ctz(mask));
            mask &= mask - 1;
        }
    }
    found = starts;
    return q;
}
#endif

#if defined(__x86_64__)
std::size_t FindLineStartsSse2(const char* text, std::size_t n, std::uint32_t base,
                               std::uint32_t*& found) {
    std::uint32_t* starts = found;
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    std::size_t q = 1;
    for (; q + 16 <= n; q += 16) {
        const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + q));
        const __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + q - 1));
        const __m128i start =
            _mm_or_si128(_mm_cmpeq_epi8(before, lf),
                         _mm_andnot_si128(_mm_cmpeq_epi8(at, lf), _mm_cmpeq_epi8(before, cr)));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(start));
        while (mask != 0) {
            *starts++ = base + static_cast<std::uint32_t>(q) +
                        static_cast<std::uint32_t>(__builtin_ctz(mask));
            mask &= mask - 1;
        }
    }
    found = starts;
    return q;
}
#endif

}  // namespace

std::uint32_t* FindLineStarts(Isa isa, std::string_view text, char before, std::uint32_t base,
                              std::uint32_t* starts) {
    const std::size_t n = text.size();
    if (n == 0) {
        return starts;
    }
    if (StartsLine(before, text[0])) {
        *starts++ = base;
    }
    std::size_t q = 1;
    switch (isa) {
#if defined(__x86_64__)
        case Isa::kAvx2:
            q = FindLineStartsAvx2(text.data(), n, base, starts);
            break;
        case Isa::kSse2:
            q = FindLineStartsSse2(text.data(), n, base, starts);
            break;
#endif
        default:
            break;
    }
    return FindLineStartsPortable(text.data(), q, n, base, starts);
}

std::uint32_t* FindLineStarts(std::string_view text, char before, std::uint32_t base,
                              std::uint32_t* starts) {
    static const Isa best = RunnableIsas().back();
    return FindLineStarts(best, text, before, base, starts);
}

LineIndex LineIndex::Build(std::string_view text) {
    Builder builder;
    builder.addText(text);
    return std::move(builder).finish();
}

std::uint64_t LineIndex::offsetOf(const Block& block, std::size_t i) const {
    const std::uint64_t where = block.offsets >> 2;
    const unsigned widthLog = static_cast<unsigned>(block.offsets & 3);
    const std::size_t at =
        static_cast<std::size_t>(where & (kPageBytes - 1)) + ((i - 1) << widthLog);
    const std::byte* bytes = pages_[static_cast<std::size_t>(where >> kPageShift)]->data() + at;
    switch (widthLog) {
        case 1: {
            std::uint16_t offset;
            std::memcpy(&offset, bytes, sizeof offset);
            return offset;
        }
        case 2: {
            std::uint32_t offset;
            std::memcpy(&offset, bytes, sizeof offset);
            return offset;
        }
        default: {
            std::uint64_t offset;
            std::memcpy(&offset, bytes, sizeof offset);
            return offset;
        }
    }
}

std::uint64_t LineIndex::lineStart(std::size_t line) const {
    const Block& block = blocks_[line >> kBlockShift];
    const std::size_t i = line & (kBlockLines - 1);
    return i == 0 ? block.start : block.start + offsetOf(block, i);
}

std::uint64_t LineIndex::lineEnd(std::string_view text, std::size_t line) const {
    if (line + 1 >= lineCount_) {
        return text.size();
    }
    const std::uint64_t next = lineStart(line + 1);
    const bool crlf = next >= 2 && text[next - 1] == '\n' && text[next - 2] == '\r' &&
                      next - 2 >= lineStart(line);
    return next - (crlf ? 2 : 1);
}

std::size_t LineIndex::lineOf(std::uint64_t pos) const {
    // The last block that starts at or before `pos`, then the last line of it that does.
    const auto after = std::ranges::upper_bound(blocks_, pos, {}, &Block::start);
    const std::size_t blockIndex = static_cast<std::size_t>(after - blocks_.begin()) - 1;
    const Block& block = blocks_[blockIndex];
    const std::size_t first = blockIndex << kBlockShift;
    const std::uint64_t offset = pos - block.start;
    std::size_t low = 1;
    std::size_t high = std::min(kBlockLines, lineCount_ - first);
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (offsetOf(block, mid) <= offset) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return first + low - 1;
}

std::size_t LineIndex::memoryBytes() const {
    std::size_t bytes = blocks_.capacity() * sizeof(Block) + pages_.capacity() * sizeof(pages_[0]);
    for (const std::shared_ptr<const Page>& page : pages_) {
        bytes += page->capacity();
    }
    return bytes;
}

LineIndex::Builder::Builder(MemoryCheck mayTake) : mayTake_(std::move(mayTake)) {
    index_.blocks_.clear();
    index_.lineCount_ = 0;
}

LineIndex::Builder::Builder(const LineIndex& lines, std::uint64_t textSize, char lastByte,
                            MemoryCheck mayTake)
    : mayTake_(std::move(mayTake)) {
    // The blocks are copied, the pages shared.
    take(lines.blocks_.size() * sizeof(Block));
    index_.blocks_ = lines.blocks_;
    index_.pages_ = lines.pages_;
    index_.lineCount_ = lines.lineCount_;
    textSize_ = textSize;
    reopenLastBlock();
    if (textSize > 0 && (lastByte == '\r' || lastByte == '\n')) {
        // The text's last line, after its final break, may yet be joined to that break: a CR
        // and the LF appended after it are one break.
        if (--pendingCount_ == 0) {
            reopenLastBlock();
        }
        breakAtEnd_ = true;
        lastByte_ = lastByte;
    }
}

void LineIndex::Builder::reopenLastBlock() {
    const std::size_t first = (index_.blocks_.size() - 1) << kBlockShift;
    pendingCount_ = index_.lineCount_ - first;
    for (std::size_t i = 0; i < pendingCount_; ++i) {
        pending_[i] = index_.lineStart(first + i);
    }
    // Its offsets stay in their page unused: a block's worth of bytes at most.
    index_.blocks_.pop_back();
    index_.lineCount_ = first;
}

LineIndex::Page& LineIndex::Builder::pageToFill(std::size_t bytes) {
    std::vector<std::shared_ptr<const Page>>& pages = index_.pages_;
    const bool full = pages.empty() || pages.back()->size() + bytes > kPageBytes;
    if (full || filling_ != pages.back()) {
        take(kPageBytes);
        auto page = std::make_shared<Page>();
        page->reserve(kPageBytes);
        if (full) {
            pages.emplace_back();
        } else {
            // Shared with the index this one goes on from, whose readers may be reading it.
            page->assign(pages.back()->begin(), pages.back()->end());
        }
        pages.back() = page;
        filling_ = std::move(page);
    }
    return *filling_;
}

void LineIndex::Builder::take(std::uint64_t bytes) const {
    if (mayTake_ && !mayTake_(bytes)) {
        throw std::bad_alloc();
    }
}

void LineIndex::Builder::addLineStart(std::uint64_t start) {
    if (start <= pending_[pendingCount_ - 1]) {
        throw std::invalid_argument("a line start at or before the one before it");
    }
    if (pendingCount_ == kBlockLines) {
        flushBlock();
    }
    pending_[pendingCount_++] = start;
}

namespace {

// The starts' offsets from `start`, each in a T.
template <typename T>
void StoreOffsets(const std::uint64_t* starts, std::size_t count, std::uint64_t start,
                  std::byte* to) {
    for (std::size_t i = 0; i < count; ++i) {
        const auto offset = static_cast<T>(starts[i] - start);
        std::memcpy(to + i * sizeof(T), &offset, sizeof(T));
    }
}

}  // namespace

void LineIndex::Builder::flushBlock() {
    std::vector<Block>& blocks = index_.blocks_;
    if (blocks.size() == blocks.capacity()) {
        // Grown here rather than by push_back, so that the growth is asked for first; while it
        // is copied, the old blocks and the new both take memory.
        const std::size_t grown = std::max<std::size_t>(1024, 2 * blocks.capacity());
        take(grown * sizeof(Block));
        blocks.reserve(grown);
    }
    const std::uint64_t start = pending_[0];
    const std::uint64_t widest = pending_[pendingCount_ - 1] - start;
    const unsigned widthLog = widest <= UINT16_MAX ? 1 : widest <= UINT32_MAX ? 2 : 3;
    const std::size_t bytes = (pendingCount_ - 1) << widthLog;

    if (bytes == 0) {
        index_.blocks_.push_back(Block{start, widthLog});
        index_.lineCount_ += pendingCount_;
        pendingCount_ = 0;
        return;
    }
    Page& page = pageToFill(bytes);
    const std::uint64_t where = ((index_.pages_.size() - 1) << kPageShift) + page.size();
    page.resize(page.size() + bytes);
    std::byte* to = page.data() + (page.size() - bytes);
    const std::size_t count = pendingCount_ - 1;
    switch (widthLog) {
        case 1:
            StoreOffsets<std::uint16_t>(pending_.data() + 1, count, start, to);
            break;
        case 2:
            StoreOffsets<std::uint32_t>(pending_.data() + 1, count, start, to);
            break;
        default:
            StoreOffsets<std::uint64_t>(pending_.data() + 1, count, start, to);
            break;
    }
    index_.blocks_.push_back(Block{start, (where << 2) | widthLog});
    index_.lineCount_ += pendingCount_;
    pendingCount_ = 0;
}

void LineIndex::Builder::addText(std::string_view piece) {
    if (piece.empty()) {
        return;
    }
    std::size_t from = 0;
    if (breakAtEnd_) {
        // The break held back from the last piece, measured with the byte that follows it.
        const char pair[2] = {lastByte_, piece[0]};
        const std::size_t length = LineBreakLength(std::string_view(pair, 2), 0);
        addLineStart(textSize_ - 1 + length);
        from = length - 1;
        breakAtEnd_ = false;
    }
    for (std::size_t pos = FindLineBreak(piece, from); pos < piece.size();
         pos = FindLineBreak(piece, pos)) {
        if (pos + 1 == piece.size()) {
            breakAtEnd_ = true;
            lastByte_ = piece[pos];
            break;
        }
        pos += LineBreakLength(piece, pos);
        addLineStart(textSize_ + pos);
    }
    textSize_ += piece.size();
}

void LineIndex::Builder::addFound(std::uint64_t size, char first, char last,
                                  std::span<const std::uint32_t> starts) {
    if (size == 0) {
        return;
    }
    if (breakAtEnd_ && StartsLine(lastByte_, first)) {
        addLineStart(textSize_);
    }
    if (!starts.empty()) {
        // Found in order, so only the first needs checking against the lines before.
        addLineStart(textSize_ + starts.front());
    }
    for (std::size_t i = 1; i < starts.size();) {
        if (pendingCount_ == kBlockLines) {
            flushBlock();
        }
        const std::size_t take = std::min(starts.size() - i, kBlockLines - pendingCount_);
        for (std::size_t j = 0; j < take; ++j) {
            pending_[pendingCount_ + j] = textSize_ + starts[i + j];
        }
        pendingCount_ += take;
        i += take;
    }
    breakAtEnd_ = last == '\r' || last == '\n';
    lastByte_ = last;
    textSize_ += size;
}

LineIndex LineIndex::Builder::finish() && {
    if (breakAtEnd_) {
        addLineStart(textSize_);
        breakAtEnd_ = false;
    }
    flushBlock();
    // The last page is cut to what it holds: a short text takes only its size. Cutting copies,
    // so the blocks are cut only when the copy may be had; otherwise they stay as they are.
    if (filling_) {
        filling_->shrink_to_fit();
        filling_.reset();
    }
    index_.pages_.shrink_to_fit();
    std::vector<Block>& blocks = index_.blocks_;
    if (blocks.capacity() > blocks.size() &&
        (!mayTake_ || mayTake_(blocks.size() * sizeof(Block)))) {
        blocks.shrink_to_fit();
    }
    return std::move(index_);
}

}  // namespace journal
