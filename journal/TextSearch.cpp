#include "journal/TextSearch.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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

// What a piece's search gave before the search took it: not yet searched, or to be searched
// again by the searching thread itself, whose reader then tells of a lost text.
constexpr std::int64_t kPending = -3;
constexpr std::int64_t kRedo = -4;

// One search's cut of the text into pieces of whole blocks, numbered in the order they are
// wanted: forward from the start's block, backward from the end's. Each piece looks at the
// matches that start in it, reading the term's length less one byte past it, so that a match
// across two pieces is found in the one it starts in.
class Pieces {
public:
    Pieces(const TextStore& store, std::string_view term, bool forward, std::uint64_t from,
           std::size_t pieceBlocks)
        : store_(store),
          term_(term),
          forward_(forward),
          from_(from),
          pieceBlocks_(std::max<std::size_t>(pieceBlocks, 1)),
          // Forward from the start's block; backward up to the end's block.
          edgeBlock_(forward ? store.blockOf(from) : store.blockOf(from - 1) + 1),
          blocks_(forward ? store.blockCount() - edgeBlock_ : edgeBlock_),
          count_((blocks_ + pieceBlocks_ - 1) / pieceBlocks_),
          // Past it no match fits: the end of the text forward, `from` backward.
          startsEnd_((forward ? store.size() : from) - term.size() + 1) {}

    std::uint64_t count() const { return count_; }

    // The blocks [first, end) of piece `index`.
    std::pair<std::size_t, std::size_t> blocks(std::uint64_t index) const {
        const auto offset = static_cast<std::size_t>(index) * pieceBlocks_;
        if (forward_) {
            const std::size_t first = edgeBlock_ + offset;
            return {first, first + std::min(pieceBlocks_, blocks_ - offset)};
        }
        const std::size_t end = edgeBlock_ - offset;
        return {end - std::min(pieceBlocks_, end), end};
    }

    // How much of the range the pieces before `index` and piece `index` cover.
    std::uint64_t coveredThrough(std::uint64_t index) const {
        const auto [first, end] = blocks(index);
        return forward_ ? std::min(store_.blockStart(end), store_.size()) - from_
                        : from_ - std::min(from_, store_.blockStart(first));
    }

    // Searches piece `index`, reading through `reader` into `buffer` when the text is not kept
    // whole. -1 when it holds no match, kRedo when its text could not be read.
    std::int64_t search(std::uint64_t index, TextReader& reader, std::string& buffer) const {
        const auto [first, end] = blocks(index);
        const std::uint64_t low =
            forward_ ? std::max(from_, store_.blockStart(first)) : store_.blockStart(first);
        const std::uint64_t high = std::min(store_.blockStart(end), startsEnd_);
        if (low >= high) {
            return -1;
        }
        const std::uint64_t textEnd = high + term_.size() - 1;
        std::string_view text;
        if (const auto whole = store_.whole()) {
            text = whole->substr(static_cast<std::size_t>(low),
                                 static_cast<std::size_t>(textEnd - low));
        } else {
            const std::size_t readFirst = store_.blockOf(low);
            const std::size_t readEnd = store_.blockOf(textEnd - 1) + 1;
            buffer.clear();
            if (!reader.readBlocks(readFirst, readEnd - readFirst, buffer)) {
                return kRedo;
            }
            text = std::string_view(buffer).substr(
                static_cast<std::size_t>(low - store_.blockStart(readFirst)),
                static_cast<std::size_t>(textEnd - low));
        }
        const std::int64_t found = forward_ ? FindIgnoringCase(text, term_, 0)
                                            : FindLastIgnoringCase(text, term_, text.size());
        return found < 0 ? -1 : static_cast<std::int64_t>(low) + found;
    }

private:
    const TextStore& store_;
    const std::string_view term_;
    const bool forward_;
    const std::uint64_t from_;
    const std::size_t pieceBlocks_;
    const std::size_t edgeBlock_;
    const std::size_t blocks_;
    const std::uint64_t count_;
    const std::uint64_t startsEnd_;
};

// Kept from one search to the next: a stretch of fresh memory costs more to touch than a small
// journal's whole search.
std::string& PieceBuffer() {
    thread_local std::string buffer;
    return buffer;
}

// Threads searching pieces ahead of the searching thread, as the scan's do its segments: a few
// more pieces than there are threads ahead of the one it waits for, each thread through a
// reader of its own. The searching thread is one of them: while the piece it waits for is not
// done, it takes one itself. The first piece with a match ends the search, whatever the pieces
// after it are doing.
class PieceSearch {
public:
    PieceSearch(const Pieces& pieces, std::shared_ptr<const TextStore> store, unsigned threads)
        : pieces_(pieces),
          store_(std::move(store)),
          ahead_(2 * std::uint64_t{std::max(threads, 1u)}),
          found_(static_cast<std::size_t>(pieces.count()), kPending) {
        for (unsigned i = 1; i < threads && i < pieces.count(); ++i) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                // Fewer threads: the searching one does the rest.
                break;
            }
        }
    }

    PieceSearch(const PieceSearch&) = delete;
    PieceSearch& operator=(const PieceSearch&) = delete;

    ~PieceSearch() {
        {
            const std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
        // The threads end with the piece they are searching.
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }

    std::int64_t run(TextReader& reader, const SearchProgress& progress) {
        if (progress && !progress(0)) {
            return kSearchStopped;
        }
        std::unique_lock lock(mutex_);
        for (std::uint64_t index = 0; index < pieces_.count(); ++index) {
            waitedFor_ = index;
            changed_.notify_all();
            const std::int64_t& found = found_[static_cast<std::size_t>(index)];
            while (found == kPending) {
                if (!takeOne(lock, reader, PieceBuffer())) {
                    changed_.wait(lock);
                }
            }
            std::int64_t result = found;
            if (result == kRedo) {
                lock.unlock();
                result = pieces_.search(index, reader, PieceBuffer());
                lock.lock();
                if (result == kRedo) {
                    return -1;
                }
            }
            if (result >= 0) {
                return result;
            }
            if (progress) {
                lock.unlock();
                const bool goOn = progress(pieces_.coveredThrough(index));
                lock.lock();
                if (!goOn) {
                    return kSearchStopped;
                }
            }
        }
        return -1;
    }

private:
    bool canTake() const {
        return !stopped_ && next_ < pieces_.count() && next_ < waitedFor_ + ahead_;
    }

    // Searches the next piece, if one may be taken, with the lock let go meanwhile.
    bool takeOne(std::unique_lock<std::mutex>& lock, TextReader& reader, std::string& buffer) {
        if (!canTake()) {
            return false;
        }
        const std::uint64_t index = next_++;
        lock.unlock();
        std::int64_t found = kRedo;
        try {
            found = pieces_.search(index, reader, buffer);
        } catch (...) {
            // Such as no memory for the piece's text: tried again by the searching thread,
            // which then hears of it.
        }
        lock.lock();
        found_[static_cast<std::size_t>(index)] = found;
        changed_.notify_all();
        return true;
    }

    void work() {
        TextReader reader(store_);
        std::string buffer;
        std::unique_lock lock(mutex_);
        while (true) {
            changed_.wait(lock, [&] { return stopped_ || next_ >= pieces_.count() || canTake(); });
            if (stopped_ || next_ >= pieces_.count()) {
                return;
            }
            takeOne(lock, reader, buffer);
        }
    }

    const Pieces& pieces_;
    // What each thread's reader reads.
    const std::shared_ptr<const TextStore> store_;
    const std::uint64_t ahead_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_: what each piece gave; the next piece to take; the piece the search
    // waits for; whether the search is over.
    std::vector<std::int64_t> found_;
    std::uint64_t next_ = 0;
    std::uint64_t waitedFor_ = 0;
    bool stopped_ = false;
    // Joined before the rest goes.
    std::vector<std::thread> threads_;
};

unsigned ThreadsFor(const SearchLayout& layout) {
    if (layout.threads > 0) {
        return layout.threads;
    }
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

std::int64_t FindThroughReader(TextReader& reader, std::string_view term, bool forward,
                               std::uint64_t from, const SearchProgress& progress,
                               const SearchLayout& layout) {
    const Pieces pieces(*reader.store(), term, forward, from, layout.pieceBlocks);
    PieceSearch search(pieces, reader.store(), ThreadsFor(layout));
    return search.run(reader, progress);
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
