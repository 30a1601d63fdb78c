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

namespace {

// A length of 255 or more, seven bits a byte, the low first, the top bit set on all but the
// last: two bytes up to 16 KiB, ten at most.
std::size_t EscapedSize(std::uint64_t length) {
    std::size_t size = 1;
    for (; length >= 0x80; length >>= 7) {
        ++size;
    }
    return size;
}

void WriteEscaped(std::uint64_t length, std::vector<std::uint8_t>& to) {
    for (; length >= 0x80; length >>= 7) {
        to.push_back(static_cast<std::uint8_t>(length | 0x80));
    }
    to.push_back(static_cast<std::uint8_t>(length));
}

std::uint64_t ReadEscaped(const std::uint8_t*& from) {
    std::uint64_t length = 0;
    for (unsigned shift = 0;; shift += 7) {
        const std::uint8_t byte = *from++;
        length |= std::uint64_t{byte & 0x7fu} << shift;
        if ((byte & 0x80) == 0) {
            return length;
        }
    }
}

std::uint64_t Load64(const std::uint8_t* from) {
    std::uint64_t value;
    std::memcpy(&value, from, sizeof value);
    return value;
}

std::uint32_t Load32(const std::uint8_t* from) {
    std::uint32_t value;
    std::memcpy(&value, from, sizeof value);
    return value;
}

#if defined(__SSE2__)
// The sum of sixteen lengths, and how many of them are escapes.
struct Sixteen {
    std::uint64_t sum;
    unsigned escapes;
};

Sixteen SumSixteen(const std::uint8_t* lengths) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lengths));
    const __m128i sums = _mm_sad_epu8(bytes, _mm_setzero_si128());
    const auto escapes = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(static_cast<char>(-1)))));
    return {static_cast<std::uint64_t>(_mm_cvtsi128_si32(sums)) +
                static_cast<std::uint64_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums))),
            static_cast<unsigned>(__builtin_popcount(escapes))};
}

// The sum of the first `count` (0..127) of a block's 127 lengths, and how many of those are
// escapes: all eight steps of sixteen whatever the count, each masked to the lengths before
// it, so that no branch depends on where the line falls in its block. The last step reads
// lengths 111..126, its first lane, counted by the step before, masked out too.
Sixteen SumBlockLengths(const std::uint8_t* lengths, std::size_t count) {
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(count));
    const __m128i escape = _mm_set1_epi8(static_cast<char>(-1));
    __m128i sums = _mm_setzero_si128();
    __m128i escapes = _mm_setzero_si128();
    const auto step = [&](std::size_t from, __m128i positions) {
        const __m128i bytes =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lengths + from)),
                          _mm_cmpgt_epi8(wanted, positions));
        sums = _mm_add_epi64(sums, _mm_sad_epu8(bytes, _mm_setzero_si128()));
        escapes = _mm_sub_epi8(escapes, _mm_cmpeq_epi8(bytes, escape));
    };
    const __m128i lanes = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    for (std::size_t from = 0; from < 112; from += 16) {
        step(from, _mm_add_epi8(lanes, _mm_set1_epi8(static_cast<char>(from))));
    }
    // 127 stands for a position never wanted.
    step(111, _mm_setr_epi8(127, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124,
                            125, 126));
    const __m128i escapeSums = _mm_sad_epu8(escapes, _mm_setzero_si128());
    const auto both = [](__m128i v) {
        return static_cast<std::uint64_t>(_mm_cvtsi128_si32(v)) +
               static_cast<std::uint64_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(v, v)));
    };
    return {both(sums), static_cast<unsigned>(both(escapeSums))};
}
#endif

}  // namespace

std::uint64_t LineIndex::Chunk::start(std::size_t block) const {
    return Load64(blocks.data() + BlockAt(block));
}

std::size_t LineIndex::Chunk::capacityBytes() const {
    return sizeof(Chunk) + blocks.capacity() + escaped.capacity();
}

std::uint64_t LineIndex::SumLengths(const Chunk& chunk, std::size_t block, std::size_t count) {
    const std::uint8_t* const at = chunk.blocks.data() + BlockAt(block);
    const std::uint8_t* const lengths = at + kLengthsAt;
#if defined(__SSE2__)
    const Sixteen summed = SumBlockLengths(lengths, count);
    std::uint64_t sum = summed.sum;
    const unsigned escapes = summed.escapes;
#else
    std::uint64_t sum = 0;
    unsigned escapes = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += lengths[i];
        escapes += lengths[i] == kEscape;
    }
#endif
    if (escapes > 0) {
        // The block's escaped lengths are in the order of its escapes.
        const std::uint8_t* escaped = chunk.escaped.data() + Load32(at + kEscapedAtAt);
        sum -= std::uint64_t{kEscape} * escapes;
        for (unsigned e = 0; e < escapes; ++e) {
            sum += ReadEscaped(escaped);
        }
    }
    return sum;
}

std::uint64_t LineIndex::lineStart(std::size_t line) const {
    if (chunks_.empty()) {
        return 0;
    }
    const std::size_t block = line >> kBlockShift;
    const Chunk& chunk = *chunks_[block >> kChunkShift];
    const std::size_t inChunk = block & (kChunkBlocks - 1);
    const std::size_t i = line & (kBlockLines - 1);
    return chunk.start(inChunk) + (i == 0 ? 0 : SumLengths(chunk, inChunk, i));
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
    if (chunks_.empty()) {
        return 0;
    }
    // The last chunk whose first block starts at or before `pos`, the last block of it that
    // does, then the lengths of its lines until one reaches past `pos`.
    const auto chunkAfter = std::ranges::upper_bound(
        chunks_, pos, {}, [](const std::shared_ptr<const Chunk>& c) { return c->start(0); });
    const std::size_t chunkIndex = static_cast<std::size_t>(chunkAfter - chunks_.begin()) - 1;
    const Chunk& chunk = *chunks_[chunkIndex];
    std::size_t block = 0;
    for (std::size_t count = chunk.blockCount(); count > 1;) {
        const std::size_t half = count / 2;
        if (chunk.start(block + half) <= pos) {
            block += half;
            count -= half;
        } else {
            count = half;
        }
    }
    const std::size_t first = ((chunkIndex << kChunkShift) + block) << kBlockShift;
    const std::size_t last = std::min(kBlockLines, lineCount_ - first) - 1;

    const std::uint8_t* const at = chunk.blocks.data() + BlockAt(block);
    const std::uint8_t* const lengths = at + kLengthsAt;
    std::uint64_t offset = pos - Load64(at);
    std::size_t i = 0;
#if defined(__SSE2__)
    // Sixteen lines at a time while they hold no escape and all end at or before `pos`.
    for (; i + 16 <= last; i += 16) {
        const Sixteen sixteen = SumSixteen(lengths + i);
        if (sixteen.escapes != 0 || sixteen.sum > offset) {
            break;
        }
        offset -= sixteen.sum;
    }
#endif
    const std::uint8_t* escaped = chunk.escaped.data() + Load32(at + kEscapedAtAt);
    for (; i < last; ++i) {
        const std::uint64_t length = lengths[i] == kEscape ? ReadEscaped(escaped) : lengths[i];
        if (offset < length) {
            return first + i;
        }
        offset -= length;
    }
    return first + last;
}

std::size_t LineIndex::memoryBytes() const {
    std::size_t bytes = chunks_.capacity() * sizeof(chunks_[0]);
    for (const std::shared_ptr<const Chunk>& chunk : chunks_) {
        bytes += chunk->capacityBytes();
    }
    return bytes;
}

LineIndex::Builder::Builder(MemoryCheck mayTake) : mayTake_(std::move(mayTake)) {
    index_.lineCount_ = 0;
}

LineIndex::Builder::Builder(const LineIndex& lines, std::uint64_t textSize, char lastByte,
                            MemoryCheck mayTake)
    : mayTake_(std::move(mayTake)) {
    // The chunks are shared; the last is copied when a block is next written to it.
    index_ = lines;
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
    const std::size_t first = (index_.lineCount_ - 1) & ~(kBlockLines - 1);
    pendingCount_ = index_.lineCount_ - first;
    for (std::size_t i = 0; i < pendingCount_; ++i) {
        pending_[i] = index_.lineStart(first + i);
    }
    // The block stays in its chunk until the chunk is copied to be written; a chunk past it
    // holds nothing any more.
    index_.lineCount_ = first;
    const std::size_t chunks = ((first >> kBlockShift) >> kChunkShift) + 1;
    if (index_.chunks_.size() > chunks) {
        index_.chunks_.resize(chunks);
    }
}

namespace {

constexpr std::size_t kLeastEscaped = 4096;

}  // namespace

LineIndex::Chunk& LineIndex::Builder::chunkToFill(std::size_t block, std::size_t escapedBytes) {
    std::vector<std::shared_ptr<const Chunk>>& chunks = index_.chunks_;
    const std::size_t chunkIndex = block >> kChunkShift;
    const std::size_t inChunk = block & (kChunkBlocks - 1);
    const auto escapedRoom = [](std::size_t needed) {
        return needed == 0 ? 0 : std::max(kLeastEscaped, needed);
    };
    constexpr std::size_t kChunkBytes = sizeof(Chunk) + BlockAt(kChunkBlocks);
    if (chunkIndex == chunks.size()) {
        const std::size_t escaped = escapedRoom(escapedBytes);
        take(kChunkBytes + escaped);
        auto chunk = std::make_shared<Chunk>();
        chunk->blocks.reserve(BlockAt(kChunkBlocks));
        chunk->escaped.reserve(escaped);
        chunks.push_back(chunk);
        filling_ = std::move(chunk);
    } else if (filling_ == nullptr || filling_ != chunks[chunkIndex]) {
        // Shared with the index this one goes on from, whose readers may be reading it: copied
        // up to the block written now.
        const Chunk& shared = *chunks[chunkIndex];
        const std::size_t keep =
            inChunk < shared.blockCount()
                ? Load32(shared.blocks.data() + BlockAt(inChunk) + kEscapedAtAt)
                : shared.escaped.size();
        const std::size_t escaped = escapedRoom(keep + escapedBytes);
        take(kChunkBytes + escaped);
        auto chunk = std::make_shared<Chunk>();
        chunk->blocks.reserve(BlockAt(kChunkBlocks));
        chunk->escaped.reserve(escaped);
        chunk->blocks.assign(shared.blocks.begin(),
                             shared.blocks.begin() + static_cast<std::ptrdiff_t>(BlockAt(inChunk)));
        chunk->escaped.assign(shared.escaped.begin(),
                              shared.escaped.begin() + static_cast<std::ptrdiff_t>(keep));
        chunks[chunkIndex] = chunk;
        filling_ = std::move(chunk);
    } else if (filling_->escaped.size() + escapedBytes > filling_->escaped.capacity()) {
        // While the escaped lengths are moved, the old and the new both take memory.
        std::vector<std::uint8_t>& escaped = filling_->escaped;
        const std::size_t grown =
            std::max(escapedRoom(escaped.size() + escapedBytes), 2 * escaped.capacity());
        take(grown);
        escaped.reserve(grown);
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

void LineIndex::Builder::flushBlock() {
    const std::size_t block = index_.lineCount_ >> kBlockShift;
    if (block == 0 && pendingCount_ == 1 && index_.chunks_.empty()) {
        // A text of one line, which starts at 0.
        index_.lineCount_ = 1;
        pendingCount_ = 0;
        return;
    }
    std::size_t escapedBytes = 0;
    for (std::size_t i = 1; i < pendingCount_; ++i) {
        const std::uint64_t length = pending_[i] - pending_[i - 1];
        escapedBytes += length >= kEscape ? EscapedSize(length) : 0;
    }
    Chunk& chunk = chunkToFill(block, escapedBytes);
    // Nothing is taken from here on, so that a refusal above leaves the index as it was.
    std::uint8_t head[kLengthsAt];
    std::memcpy(head, &pending_[0], sizeof(std::uint64_t));
    const auto escapedAt = static_cast<std::uint32_t>(chunk.escaped.size());
    std::memcpy(head + kEscapedAtAt, &escapedAt, sizeof escapedAt);
    chunk.blocks.insert(chunk.blocks.end(), std::begin(head), std::end(head));
    for (std::size_t i = 1; i < pendingCount_; ++i) {
        const std::uint64_t length = pending_[i] - pending_[i - 1];
        if (length >= kEscape) {
            chunk.blocks.push_back(kEscape);
            WriteEscaped(length, chunk.escaped);
        } else {
            chunk.blocks.push_back(static_cast<std::uint8_t>(length));
        }
    }
    // A block short of lines still takes its whole run, so that a look-up may read all of it.
    chunk.blocks.resize(chunk.blocks.size() + (kBlockLines - pendingCount_));
    index_.lineCount_ += pendingCount_;
    pendingCount_ = 0;
    if (chunk.blocks.size() == BlockAt(kChunkBlocks) &&
        chunk.escaped.capacity() > chunk.escaped.size() &&
        (!mayTake_ || mayTake_(chunk.escaped.size()))) {
        // A full chunk is shared as it is from now on: its escaped lengths are cut to what they
        // hold, when the copy may be had.
        chunk.escaped.shrink_to_fit();
    }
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
    // The last chunk is cut to what it holds: a short text takes only its size.
    if (filling_) {
        filling_->blocks.shrink_to_fit();
        filling_->escaped.shrink_to_fit();
        filling_.reset();
    }
    index_.chunks_.shrink_to_fit();
    return std::move(index_);
}

}  // namespace journal
