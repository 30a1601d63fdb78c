#include "journal/JournalScan.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "journal/Fingerprint.h"

namespace journal {

namespace {

// What a run of windows gave, its text positions counted from its first shown byte.
struct DecodedRun {
    // Where the scan stands after the run.
    std::uint64_t stoodAt = 0;
    std::uint64_t shown = 0;
    // A zero ended the shown text inside the run.
    bool zero = false;
    char first = 0;
    char last = 0;
    std::vector<TextOnDemand::Checkpoint> checkpoints;
    // Where lines start in the shown text: the first startCount of startRoom. Not a vector:
    // FindLineStarts needs room for a start at every byte, which a vector would fill with zeros
    // first, a window at a time.
    std::unique_ptr<std::uint32_t[]> starts;
    std::size_t startCount = 0;
    std::size_t startRoom = 0;
    // The shown text, when it is kept.
    std::string text;
    std::vector<std::string> reports;

    std::span<const std::uint32_t> lineStarts() const { return {starts.get(), startCount}; }

    // Room for `more` starts after those found.
    void makeRoom(std::size_t more) {
        if (startRoom - startCount >= more) {
            return;
        }
        const std::size_t room = std::max(startCount + more, 2 * startRoom);
        auto grown = std::make_unique_for_overwrite<std::uint32_t[]>(room);
        std::copy_n(starts.get(), startCount, grown.get());
        starts = std::move(grown);
        startRoom = room;
    }

    void clear() {
        stoodAt = shown = 0;
        zero = false;
        first = last = 0;
        checkpoints.clear();
        startCount = 0;
        text.clear();
        reports.clear();
    }
};

// One segment of the journal: its bytes, and what its windows gave from the guessed start.
struct Segment {
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    // The journal's bytes from bytesBase: one before the segment, since every step reads the
    // byte before its position, and some past it, for the true scan to reach the guess.
    std::uint64_t bytesBase = 0;
    std::size_t bytesSize = 0;
    std::unique_ptr<std::uint8_t[]> bytes;
    bool whole = false;
    std::vector<std::uint64_t> fingerprints;
    // Whether its windows were decoded, from `guess`.
    bool guessed = false;
    std::uint64_t guess = 0;
    DecodedRun run;
    std::exception_ptr failure;

    std::span<const std::uint8_t> held() const { return {bytes.get(), bytesSize}; }
};

// What every segment of one scan shares.
struct ScanPlan {
    std::uint64_t size = 0;
    std::size_t windowBytes = 0;
    std::size_t segmentBytes = 0;
    // How far into a segment its guess is taken before its windows start.
    std::size_t guessBytes = 0;
    std::uint64_t segmentCount = 0;
    // The text is copied out whole; otherwise it is decoded again later, against fingerprints.
    bool keepText = false;

    std::size_t heldBytes() const { return segmentBytes + guessBytes + 8; }
    // Room for the output of a window, or of the true scan up to a guess.
    std::size_t outBytes() const { return DecodedCapacity(std::max(windowBytes, heldBytes())); }
};

ScanPlan PlanScan(std::uint64_t size, bool keepText, const ScanLayout& layout) {
    ScanPlan plan;
    plan.size = size;
    plan.windowBytes = std::max<std::size_t>(layout.windowBytes, 2);
    // At least 16 bytes, so that a guess taken 8 bytes in lies past where the scan can stand
    // after the segment before (5 past its end at most) and before the next segment's guess.
    const std::size_t windows =
        std::clamp<std::size_t>(layout.segmentWindows, (15 + plan.windowBytes) / plan.windowBytes,
                                (std::size_t{1} << 30) / plan.windowBytes);
    plan.segmentBytes = windows * plan.windowBytes;
    plan.guessBytes = std::clamp<std::size_t>(plan.segmentBytes / 2, 8, 32);
    plan.segmentCount = (size + plan.segmentBytes - 1) / plan.segmentBytes;
    plan.keepText = keepText;
    return plan;
}

// Takes the fingerprints of a segment's cells in order, each just before the window that
// reads its bytes, which are then still in the processor's cache.
class CellFingerprints {
public:
    CellFingerprints(const ScanPlan& plan, Segment& segment)
        : plan_(plan), segment_(segment), next_(segment.begin) {
        segment.fingerprints.clear();
    }

    // Every cell that starts before `end`.
    void takeBefore(std::uint64_t end) {
        for (; next_ < end && next_ < segment_.end; next_ += plan_.windowBytes) {
            segment_.fingerprints.push_back(Fingerprint(
                segment_.held().subspan(static_cast<std::size_t>(next_ - segment_.bytesBase),
                                        static_cast<std::size_t>(std::min<std::uint64_t>(
                                            plan_.windowBytes, segment_.end - next_)))));
        }
    }

private:
    const ScanPlan& plan_;
    Segment& segment_;
    std::uint64_t next_;
};

// Decodes windows of the segment's bytes from `at` until the scan stands at or past `end`,
// each window `windowBytes` long at most and none reaching past `end`.
void DecodeWindows(const ScanPlan& plan, const Segment& segment, std::uint64_t at,
                   std::uint64_t end, char* out, const std::atomic<bool>* cancelled,
                   DecodedRun& run, CellFingerprints* cells = nullptr) {
    run.clear();
    const DecodeReport record = [&run](std::string_view message) {
        run.reports.emplace_back(message);
    };
    while (at < end) {
        if (cancelled != nullptr && cancelled->load(std::memory_order_relaxed)) {
            return;
        }
        const std::uint64_t base = at == 0 ? 0 : at - 1;
        const std::uint64_t stop = std::min<std::uint64_t>(base + plan.windowBytes, end);
        if (cells != nullptr) {
            cells->takeBefore(stop);
        }
        const auto window =
            segment.held().subspan(static_cast<std::size_t>(base - segment.bytesBase),
                                   static_cast<std::size_t>(stop - base));
        auto p = static_cast<std::size_t>(at - base);
        const DecodedSize decoded = DecodeJournalWindow(window, p, window.size(), out, record);
        // Past the first zero nothing is shown, but the scan goes on for the reports.
        if (!run.zero && decoded.shown > 0) {
            run.checkpoints.push_back({at, run.shown});
            const std::string_view shown(out, decoded.shown);
            run.makeRoom(shown.size());
            run.startCount = static_cast<std::size_t>(
                FindLineStarts(shown, run.last, static_cast<std::uint32_t>(run.shown),
                               run.starts.get() + run.startCount) -
                run.starts.get());
            if (plan.keepText) {
                run.text.append(shown);
            }
            if (run.shown == 0) {
                run.first = shown.front();
            }
            run.last = shown.back();
            run.shown += decoded.shown;
        }
        run.zero = run.zero || decoded.shown < decoded.written;
        at = base + p;
    }
    run.stoodAt = at;
}

// Reads segment `index` and decodes its windows from a guess: the first from the journal's
// start, the others from a few bytes in. A segment too short to guess in is left to the scan.
void ReadAndGuess(const JournalBytes& journal, const ScanPlan& plan, std::uint64_t index,
                  Segment& segment, char* out, const std::atomic<bool>& cancelled) {
    segment.begin = index * plan.segmentBytes;
    segment.end = std::min<std::uint64_t>(plan.size, segment.begin + plan.segmentBytes);
    segment.bytesBase = segment.begin == 0 ? 0 : segment.begin - 1;
    const std::uint64_t bytesEnd = std::min<std::uint64_t>(
        plan.size, std::max<std::uint64_t>(segment.end, segment.begin + plan.guessBytes + 8));
    segment.bytesSize = static_cast<std::size_t>(bytesEnd - segment.bytesBase);
    if (!segment.bytes) {
        segment.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(plan.heldBytes() + 1);
    }
    segment.guessed = false;
    CellFingerprints cells(plan, segment);
    segment.whole =
        journal.read(segment.bytesBase, std::span(segment.bytes.get(), segment.bytesSize)) ==
        segment.bytesSize;
    if (!segment.whole) {
        return;
    }
    segment.guessed = true;
    if (segment.begin == 0) {
        segment.guess = 0;
    } else if (segment.begin + plan.guessBytes < bytesEnd) {
        // Any start would do; the guess is where the scan stands once it reaches guessBytes.
        std::size_t p = 2;
        DecodeJournalWindow(
            segment.held(), p,
            static_cast<std::size_t>(segment.begin + plan.guessBytes - segment.bytesBase), out,
            DecodeReport{});
        segment.guess = segment.bytesBase + p;
        // Past the journal's end the true scan could not be followed to it.
        segment.guessed = segment.guess <= bytesEnd;
    } else {
        segment.guessed = false;
    }
    if (segment.guessed) {
        DecodeWindows(plan, segment, segment.guess, segment.end, out, &cancelled, segment.run,
                      &cells);
    }
    cells.takeBefore(segment.end);
}

// Threads reading and decoding segments ahead of the scan, a few more than there are threads,
// each in a slot the scan hands back once it has taken what the segment gave. The scan's own
// thread is one of them: while the segment it waits for is not ready, it takes one itself.
class SegmentPool {
public:
    SegmentPool(const JournalBytes& journal, const ScanPlan& plan, unsigned threads)
        : journal_(journal),
          plan_(plan),
          slots_(2 * std::max(threads, 1u)),
          ready_(slots_.size(), 0),
          out_(std::make_unique_for_overwrite<char[]>(plan.outBytes())) {
        for (unsigned i = 1; i < threads && i < plan.segmentCount; ++i) {
            try {
                threads_.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                // Fewer threads: the scan's own does the rest.
                break;
            }
        }
    }

    SegmentPool(const SegmentPool&) = delete;
    SegmentPool& operator=(const SegmentPool&) = delete;

    ~SegmentPool() {
        {
            const std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        changed_.notify_all();
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }

    // Segment `index`, read and guessed; segments are waited for in order.
    Segment& wait(std::uint64_t index) {
        Segment& segment = slots_[index % slots_.size()];
        std::unique_lock lock(mutex_);
        while (ready_[index % slots_.size()] != index + 1) {
            if (!takeOne(lock, out_.get())) {
                changed_.wait(lock);
            }
        }
        if (segment.failure) {
            std::rethrow_exception(segment.failure);
        }
        return segment;
    }

    // The scan is done with segment `index`: its slot takes another.
    void release(std::uint64_t index) {
        {
            const std::lock_guard lock(mutex_);
            released_ = index + 1;
        }
        changed_.notify_all();
    }

private:
    bool canTake() const {
        return !cancelled_ && next_ < plan_.segmentCount && next_ < released_ + slots_.size();
    }

    // Reads and guesses the next segment, if one may be taken, with the lock let go meanwhile.
    bool takeOne(std::unique_lock<std::mutex>& lock, char* out) {
        if (!canTake()) {
            return false;
        }
        const std::uint64_t index = next_++;
        Segment& segment = slots_[index % slots_.size()];
        lock.unlock();
        segment.failure = nullptr;
        try {
            ReadAndGuess(journal_, plan_, index, segment, out, cancelled_);
        } catch (...) {
            segment.failure = std::current_exception();
        }
        lock.lock();
        ready_[index % slots_.size()] = index + 1;
        changed_.notify_all();
        return true;
    }

    void work() {
        const auto out = std::make_unique_for_overwrite<char[]>(plan_.outBytes());
        std::unique_lock lock(mutex_);
        while (true) {
            changed_.wait(lock,
                          [&] { return cancelled_ || next_ >= plan_.segmentCount || canTake(); });
            if (cancelled_ || next_ >= plan_.segmentCount) {
                return;
            }
            takeOne(lock, out.get());
        }
    }

    const JournalBytes& journal_;
    const ScanPlan& plan_;
    std::vector<Segment> slots_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_: the segment each slot holds, plus one (0 for none yet); the next
    // segment to take; how many the scan is done with.
    std::vector<std::uint64_t> ready_;
    std::uint64_t next_ = 0;
    std::uint64_t released_ = 0;
    // Also read without the lock, between windows.
    std::atomic<bool> cancelled_ = false;
    // The scan's own thread's output.
    std::unique_ptr<char[]> out_;
    std::vector<std::thread> threads_;
};

// Room for `more` items in `items`, asked of `mayTake` first.
template <typename T>
void MakeRoom(std::vector<T>& items, std::size_t more, const MemoryCheck& mayTake) {
    if (items.capacity() - items.size() >= more) {
        return;
    }
    const std::size_t grown = std::max(items.size() + more, 2 * items.capacity());
    if (mayTake && !mayTake(grown * sizeof(T))) {
        throw std::bad_alloc();
    }
    items.reserve(grown);
}

unsigned ThreadsFor(const ScanLayout& layout) {
    if (layout.threads > 0) {
        return layout.threads;
    }
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

}  // namespace

AppendedScan ScanAppended(const JournalBytes& journal, std::uint64_t from, std::uint64_t size,
                          std::uint64_t textSize, bool zero, LineIndex::Builder& lines,
                          bool keepText, std::size_t windowBytes,
                          const std::function<bool()>& stop) {
    // Read a stretch of windows at a time, so that what is held stays small however much was
    // appended.
    ScanPlan plan = PlanScan(size, keepText, ScanLayout{windowBytes, 64, 1});
    AppendedScan scan;
    scan.stoodAt = from;
    scan.zero = zero;
    Segment segment;
    segment.bytes = std::make_unique_for_overwrite<std::uint8_t[]>(plan.segmentBytes + 1);
    const auto out = std::make_unique_for_overwrite<char[]>(plan.outBytes());
    DecodedRun run;
    while (scan.stoodAt < size) {
        if (stop && stop()) {
            scan.status = AppendedScan::Status::Stopped;
            return scan;
        }
        segment.begin = scan.stoodAt;
        segment.end = std::min<std::uint64_t>(size, segment.begin + plan.segmentBytes);
        segment.bytesBase = segment.begin == 0 ? 0 : segment.begin - 1;
        segment.bytesSize = static_cast<std::size_t>(segment.end - segment.bytesBase);
        if (journal.read(segment.bytesBase, std::span(segment.bytes.get(), segment.bytesSize)) !=
            segment.bytesSize) {
            scan.status = AppendedScan::Status::Shortened;
            return scan;
        }
        DecodeWindows(plan, segment, segment.begin, segment.end, out.get(), nullptr, run);
        if (!scan.zero) {
            const std::uint64_t base = textSize + scan.shown;
            for (const TextOnDemand::Checkpoint& checkpoint : run.checkpoints) {
                scan.checkpoints.push_back({checkpoint.at, base + checkpoint.text});
            }
            lines.addFound(run.shown, run.first, run.last, run.lineStarts());
            scan.text += run.text;
            scan.shown += run.shown;
            scan.zero = run.zero;
        }
        scan.reports.insert(scan.reports.end(), run.reports.begin(), run.reports.end());
        scan.stoodAt = run.stoodAt;
    }
    return scan;
}

JournalScan ScanJournal(const JournalBytes& journal, std::uint64_t size, char* keep,
                        const DecodeReport& report, const DecodeProgress& progress,
                        const ScanLayout& layout, const MemoryCheck& mayTake) {
    const ScanPlan plan = PlanScan(size, keep != nullptr, layout);
    JournalScan scan;
    scan.windowBytes = plan.windowBytes;
    SegmentPool segments(journal, plan, ThreadsFor(layout));
    const auto out = std::make_unique_for_overwrite<char[]>(plan.outBytes());
    LineIndex::Builder builder(mayTake);
    DecodedRun again;
    bool zeroSeen = false;
    std::uint64_t at = 0;  // where the scan stands in the journal
    std::uint64_t nextProgress = kDecodeProgressStep;

    const auto takeRun = [&](const DecodedRun& run) {
        if (!zeroSeen) {
            if (keep != nullptr) {
                std::memcpy(keep + scan.shown, run.text.data(), run.text.size());
            } else {
                MakeRoom(scan.checkpoints, run.checkpoints.size(), mayTake);
                for (const TextOnDemand::Checkpoint& checkpoint : run.checkpoints) {
                    scan.checkpoints.push_back({checkpoint.at, scan.shown + checkpoint.text});
                }
            }
            builder.addFound(run.shown, run.first, run.last, run.lineStarts());
            scan.shown += run.shown;
            zeroSeen = run.zero;
        }
        for (const std::string& message : run.reports) {
            if (report) {
                report(message);
            }
        }
        at = run.stoodAt;
    };

    for (std::uint64_t index = 0; index < plan.segmentCount; ++index) {
        const Segment& segment = segments.wait(index);
        if (!segment.whole) {
            scan.status = JournalScan::Status::Shortened;
            return scan;
        }
        MakeRoom(scan.fingerprints, segment.fingerprints.size(), mayTake);
        scan.fingerprints.insert(scan.fingerprints.end(), segment.fingerprints.begin(),
                                 segment.fingerprints.end());
        if (segment.guessed && at < segment.guess) {
            // The true scan up to the guess: a few bytes, in windows like any others.
            DecodeWindows(plan, segment, at, segment.guess, out.get(), nullptr, again);
            takeRun(again);
        }
        if (segment.guessed && at == segment.guess) {
            takeRun(segment.run);
        } else {
            // The guess never met the true scan: this segment's windows again, from the truth.
            DecodeWindows(plan, segment, at, segment.end, out.get(), nullptr, again);
            takeRun(again);
        }
        segments.release(index);
        if (progress && at >= nextProgress) {
            // The next window starts one byte before where the scan stands.
            progress(static_cast<std::size_t>(at - 1));
            nextProgress = at + kDecodeProgressStep;
        }
    }
    scan.lines = std::move(builder).finish();
    scan.stoodAt = at;
    scan.zero = zeroSeen;
    if (!mayTake || mayTake(scan.checkpoints.size() * sizeof(TextOnDemand::Checkpoint))) {
        scan.checkpoints.shrink_to_fit();
    }
    return scan;
}

}  // namespace journal
