#pragma once

// What the search and the count through a reader share: the cut of the text into pieces of
// whole blocks, and the threads that work on the pieces ahead of the one the caller waits for.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "journal/TextSearch.h"
#include "journal/TextStore.h"

namespace journal {

// One pass's cut of the text into pieces of whole blocks, numbered in the order they are
// wanted: forward from the block of `from`, backward from the block before `from`. Each piece
// looks at the matches that start in it, reading the term's length less one byte past it, so
// that a match across two pieces is met in the one it starts in.
class Pieces {
public:
    // The text must hold a match: at least `termSize` bytes forward from `from`, before it
    // backward.
    Pieces(const TextStore& store, std::size_t termSize, bool forward, std::uint64_t from,
           std::size_t pieceBlocks);

    std::uint64_t count() const { return count_; }

    // The blocks [first, end) of piece `index`.
    std::pair<std::size_t, std::size_t> blocks(std::uint64_t index) const;

    // Where the matches piece `index` looks at may start: [first, end), empty when none fit.
    std::pair<std::uint64_t, std::uint64_t> starts(std::uint64_t index) const;

    // How much of the range the pieces before `index` and piece `index` cover.
    std::uint64_t coveredThrough(std::uint64_t index) const;

    // The text of piece `index` from its first start through its last start's match, read
    // through `reader` into `buffer` when the text is not kept whole; empty when no match fits
    // in it. Nothing when its text could not be read.
    std::optional<std::string_view> text(std::uint64_t index, TextReader& reader,
                                         std::string& buffer) const;

private:
    const TextStore& store_;
    const std::size_t termSize_;
    const bool forward_;
    const std::uint64_t from_;
    const std::size_t pieceBlocks_;
    const std::size_t edgeBlock_;
    const std::size_t blocks_;
    const std::uint64_t count_;
    const std::uint64_t startsEnd_;
};

// How many threads a layout asks for, the calling one among them.
unsigned ThreadsFor(const SearchLayout& layout);

// The calling thread's buffer for the pieces it reads, kept from one pass to the next: a
// stretch of fresh memory costs more to touch than a small journal's whole search.
std::string& PieceBuffer();

// Threads working on pieces ahead of the calling thread, as the scan's do its segments: a few
// more pieces than there are threads ahead of the one it waits for, each thread through a
// reader of its own. The calling thread is one of them: while the piece it waits for is not
// done, it takes one itself. The results are handed over in the pieces' order on the calling
// thread, which may end the pass at any of them, whatever the pieces after it are doing.
template <typename Result>
class PiecePool {
public:
    // The work on piece `index` through `reader`, reading into `buffer`: its result, or nothing
    // when its text could not be read.
    using Work = std::function<std::optional<Result>(std::uint64_t index, TextReader& reader,
                                                     std::string& buffer)>;
    // Told each piece's result in order; ends the pass when it returns false.
    using Take = std::function<bool(std::uint64_t index, Result& result)>;

    PiecePool(std::uint64_t pieces, Work work, std::shared_ptr<const TextStore> store,
              unsigned threads)
        : pieces_(pieces),
          work_(std::move(work)),
          store_(std::move(store)),
          ahead_(2 * std::uint64_t{std::max(threads, 1u)}),
          state_(static_cast<std::size_t>(pieces), State::kPending),
          results_(static_cast<std::size_t>(pieces)) {
        for (unsigned i = 1; i < threads && i < pieces; ++i) {
            try {
                threads_.emplace_back([this] { workOn(); });
            } catch (const std::system_error&) {
                // Fewer threads: the calling one does the rest.
                break;
            }
        }
    }

    PiecePool(const PiecePool&) = delete;
    PiecePool& operator=(const PiecePool&) = delete;

    ~PiecePool() {
        {
            const std::lock_guard lock(mutex_);
            stopped_ = true;
        }
        changed_.notify_all();
        // The threads end with the piece they are working on.
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }

    // Hands the pieces' results to `take` in order until it returns false or they run out.
    // False when a piece's text could not be had even through `reader`, which then says so.
    bool run(TextReader& reader, const Take& take) {
        std::unique_lock lock(mutex_);
        for (std::uint64_t index = 0; index < pieces_; ++index) {
            const auto at = static_cast<std::size_t>(index);
            waitedFor_ = index;
            changed_.notify_all();
            while (state_[at] == State::kPending) {
                if (!takeOne(lock, reader, PieceBuffer())) {
                    changed_.wait(lock);
                }
            }
            std::optional<Result> result = std::move(results_[at]);
            results_[at].reset();
            lock.unlock();
            if (!result) {
                // Read again here, so that a lost text is told by the caller's reader.
                result = work_(index, reader, PieceBuffer());
                if (!result) {
                    return false;
                }
            }
            const bool goOn = take(index, *result);
            lock.lock();
            if (!goOn) {
                return true;
            }
        }
        return true;
    }

private:
    enum class State : std::uint8_t { kPending, kDone };

    bool canTake() const { return !stopped_ && next_ < pieces_ && next_ < waitedFor_ + ahead_; }

    // Works on the next piece, if one may be taken, with the lock let go meanwhile.
    bool takeOne(std::unique_lock<std::mutex>& lock, TextReader& reader, std::string& buffer) {
        if (!canTake()) {
            return false;
        }
        const std::uint64_t index = next_++;
        lock.unlock();
        std::optional<Result> result;
        try {
            result = work_(index, reader, buffer);
        } catch (...) {
            // Such as no memory for the piece's text: done again by the calling thread, which
            // then hears of it.
        }
        lock.lock();
        state_[static_cast<std::size_t>(index)] = State::kDone;
        results_[static_cast<std::size_t>(index)] = std::move(result);
        changed_.notify_all();
        return true;
    }

    void workOn() {
        TextReader reader(store_);
        std::string buffer;
        std::unique_lock lock(mutex_);
        while (true) {
            changed_.wait(lock, [&] { return stopped_ || next_ >= pieces_ || canTake(); });
            if (stopped_ || next_ >= pieces_) {
                return;
            }
            takeOne(lock, reader, buffer);
        }
    }

    const std::uint64_t pieces_;
    const Work work_;
    // What each thread's reader reads.
    const std::shared_ptr<const TextStore> store_;
    const std::uint64_t ahead_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_: which pieces are done and what they gave, nothing when they are to be
    // done again by the calling thread; the next piece to take; the piece the caller waits
    // for; whether the pass is over.
    std::vector<State> state_;
    std::vector<std::optional<Result>> results_;
    std::uint64_t next_ = 0;
    std::uint64_t waitedFor_ = 0;
    bool stopped_ = false;
    // Joined before the rest goes.
    std::vector<std::thread> threads_;
};

}  // namespace journal
