#include "journal/JournalScan.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <future>
#include <new>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace journal {

namespace {

// The scan reads this much of the journal at a time, the next while it decodes this one.
constexpr std::size_t kReadBytes = std::size_t{4} << 20;
// A read of blocks again joins the windows of neighbouring blocks into reads of up to this.
constexpr std::uint64_t kRereadBytes = std::uint64_t{4} << 20;

constexpr std::uint64_t kMultiplier1 = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t kMultiplier2 = 0xC2B2AE3D27D4EB4FULL;

std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Every step is a bijection of the lane's state for a given word, so that a changed word
// always leaves the lane changed.
std::uint64_t Step(std::uint64_t lane, std::uint64_t word) {
    return std::rotl(lane ^ word, 29) * kMultiplier1;
}

std::uint64_t Combine(const std::uint64_t (&lanes)[4], std::size_t size) {
    std::uint64_t hash = size * kMultiplier2;
    for (const std::uint64_t lane : lanes) {
        hash = std::rotl(hash ^ (lane * kMultiplier2), 31) * kMultiplier1;
    }
    return hash ^ (hash >> 32);
}

// Where the window of a checkpoint starts, and how long it is.
std::pair<std::uint64_t, std::uint64_t> WindowOf(std::uint64_t at, std::uint64_t journalSize,
                                                 std::size_t windowBytes) {
    const std::uint64_t base = at == 0 ? 0 : at - 1;
    return {base, std::min<std::uint64_t>(journalSize - base, windowBytes)};
}

std::uint64_t FingerprintPortable(std::span<const std::uint8_t> bytes) {
    std::uint64_t lanes[4] = {kMultiplier1, kMultiplier2, kMultiplier1 ^ kMultiplier2,
                              ~kMultiplier1};
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    for (; n >= 32; p += 32, n -= 32) {
        for (std::size_t lane = 0; lane < 4; ++lane) {
            lanes[lane] = Step(lanes[lane], Load64(p + 8 * lane));
        }
    }
    for (; n >= 8; p += 8, n -= 8) {
        lanes[0] = Step(lanes[0], Load64(p));
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, p, n);
    lanes[1] = Step(lanes[1], tail);
    return Combine(lanes, bytes.size());
}

#if defined(__x86_64__)
// CRC-32C in four interleaved streams: the processor's instruction takes a word a cycle when
// the streams do not wait on each other, several times the multiplying form's pace.
__attribute__((target("sse4.2"))) std::uint64_t FingerprintCrc(
    std::span<const std::uint8_t> bytes) {
    std::uint64_t lanes[4] = {~0ULL, 0x1234567ULL, 0x89ABCDEFULL, 0x5555AAAAULL};
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    for (; n >= 32; p += 32, n -= 32) {
        lanes[0] = _mm_crc32_u64(lanes[0], Load64(p));
        lanes[1] = _mm_crc32_u64(lanes[1], Load64(p + 8));
        lanes[2] = _mm_crc32_u64(lanes[2], Load64(p + 16));
        lanes[3] = _mm_crc32_u64(lanes[3], Load64(p + 24));
    }
    for (; n >= 8; p += 8, n -= 8) {
        lanes[0] = _mm_crc32_u64(lanes[0], Load64(p));
    }
    std::uint64_t tail = 0;
    std::memcpy(&tail, p, n);
    lanes[1] = _mm_crc32_u64(lanes[1], tail);
    return Combine(lanes, bytes.size());
}
#endif

using FingerprintFunction = std::uint64_t (*)(std::span<const std::uint8_t>);

FingerprintFunction ChooseFingerprint() {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("sse4.2")) {
        return FingerprintCrc;
    }
#endif
    return FingerprintPortable;
}

// Reads the journal a chunk ahead on a thread of its own, so that the disk or the page cache
// copies the next chunk while this one is decoded: on two cores the scan then takes about as
// long as the reading alone. Hands out windows as contiguous bytes, the end of one chunk
// joined to the start of the next where a window spans both.
class ReadAhead {
public:
    // With `cellBytes`, also takes the fingerprint of each cell of that many bytes, on the
    // reading thread, where it costs the scan nothing.
    ReadAhead(const JournalBytes& journal, std::uint64_t size, std::size_t windowBytes,
              std::size_t cellBytes)
        : journal_(journal),
          size_(size),
          room_(windowBytes),
          cellBytes_(cellBytes),
          chunkBytes_(ChunkBytes(windowBytes, cellBytes)) {
        const auto bufferBytes =
            static_cast<std::size_t>(std::min<std::uint64_t>(size_, chunkBytes_) + room_);
        for (auto& buffer : buffers_) {
            buffer = std::make_unique_for_overwrite<std::uint8_t[]>(bufferBytes);
        }
        start(0);
        failed_ = !finish();
    }

    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The fingerprints of the cells read so far, in order.
    std::vector<std::uint64_t> takeFingerprints() { return std::move(fingerprints_); }

    // The journal's bytes [base, base + length), which must not start before the last call's;
    // shorter when the journal reads short.
    std::span<const std::uint8_t> bytes(std::uint64_t base, std::size_t length) {
        if (failed_) {
            return {};
        }
        while (base + length > end_ && end_ < size_) {
            // What of this chunk the window still needs goes before the next chunk's bytes.
            const std::uint64_t kept = base < end_ ? end_ - base : 0;
            std::uint8_t* next = buffers_[1 - current_].get() + room_;
            std::memcpy(next - kept, data_ + (end_ - kept - start_),
                        static_cast<std::size_t>(kept));
            const std::uint64_t chunkEnd = end_;
            if (!finish()) {
                failed_ = true;
                return {};
            }
            start_ = chunkEnd - kept;
            data_ = next - kept;
        }
        if (base + length > end_) {
            return {};
        }
        return {data_ + (base - start_), length};
    }

private:
    // Chunks hold whole cells, so that no cell is split between two.
    static std::size_t ChunkBytes(std::size_t windowBytes, std::size_t cellBytes) {
        const std::size_t chunk = std::max(kReadBytes, 2 * windowBytes);
        return cellBytes == 0 ? chunk : chunk / cellBytes * cellBytes;
    }

    // Starts reading the chunk at `offset` into the buffer not in use.
    void start(std::uint64_t offset) {
        const std::size_t into = data_ == nullptr ? 0 : 1 - current_;
        const auto length =
            static_cast<std::size_t>(std::min<std::uint64_t>(size_ - offset, chunkBytes_));
        std::uint8_t* at = buffers_[into].get() + room_;
        pendingBuffer_ = into;
        pendingOffset_ = offset;
        pendingLength_ = length;
        // Read here instead when no thread can be had.
        pending_ =
            std::async(std::launch::async | std::launch::deferred, [this, at, offset, length] {
                const std::size_t got = journal_.read(offset, std::span(at, length));
                pendingFingerprints_.clear();
                for (std::size_t cell = 0; cellBytes_ > 0 && cell < got; cell += cellBytes_) {
                    pendingFingerprints_.push_back(
                        Fingerprint(std::span(at + cell, std::min(cellBytes_, got - cell))));
                }
                return got;
            });
    }

    // Waits for the chunk being read, makes it current and starts the next. False when the
    // journal read short.
    bool finish() {
        const std::size_t got = pending_.get();
        if (got != pendingLength_) {
            return false;
        }
        fingerprints_.insert(fingerprints_.end(), pendingFingerprints_.begin(),
                             pendingFingerprints_.end());
        current_ = pendingBuffer_;
        data_ = buffers_[current_].get() + room_;
        start_ = pendingOffset_;
        end_ = pendingOffset_ + pendingLength_;
        if (end_ < size_) {
            start(end_);
        }
        return true;
    }

    const JournalBytes& journal_;
    const std::uint64_t size_;
    // Room before each chunk for the end of the chunk before.
    const std::size_t room_;
    const std::size_t cellBytes_;
    const std::size_t chunkBytes_;
    std::vector<std::uint64_t> fingerprints_;
    // Written by the reading thread, read once it is done.
    std::vector<std::uint64_t> pendingFingerprints_;
    std::unique_ptr<std::uint8_t[]> buffers_[2];
    std::size_t current_ = 0;
    // Where byte start_ of the journal is; the bytes up to end_ follow it.
    const std::uint8_t* data_ = nullptr;
    std::uint64_t start_ = 0;
    std::uint64_t end_ = 0;
    bool failed_ = false;
    std::future<std::size_t> pending_;
    std::size_t pendingBuffer_ = 0;
    std::uint64_t pendingOffset_ = 0;
    std::size_t pendingLength_ = 0;
};

}  // namespace

std::uint64_t Fingerprint(std::span<const std::uint8_t> bytes) {
    // Chosen once: a journal's fingerprints must all be made the same way.
    static const FingerprintFunction chosen = ChooseFingerprint();
    return chosen(bytes);
}

TextOnDemand::TextOnDemand(std::shared_ptr<const JournalBytes> journal, std::uint64_t journalSize,
                           std::vector<Checkpoint> checkpoints,
                           std::vector<std::uint64_t> fingerprints, std::uint64_t size,
                           std::size_t windowBytes)
    : journal_(std::move(journal)),
      journalSize_(journalSize),
      windowBytes_(windowBytes),
      checkpoints_(std::move(checkpoints)),
      fingerprints_(std::move(fingerprints)),
      size_(size) {}

std::size_t TextOnDemand::blockOf(std::uint64_t pos) const {
    const auto after = std::ranges::upper_bound(checkpoints_, pos, {}, &Checkpoint::text);
    return static_cast<std::size_t>(std::max<std::ptrdiff_t>(after - checkpoints_.begin(), 1) - 1);
}

bool TextOnDemand::readBlocks(std::size_t first, std::size_t count, std::string& out,
                              Scratch& scratch) const {
    const std::size_t outSize = out.size();
    const std::size_t end = std::min(first + count, checkpoints_.size());
    std::size_t block = first;
    while (block < end) {
        // Neighbouring windows are read together, gaps between them included.
        const std::uint64_t runBase =
            WindowOf(checkpoints_[block].at, journalSize_, windowBytes_).first;
        std::size_t runEnd = block;
        std::uint64_t runTop = runBase;
        while (runEnd < end) {
            const auto [base, length] =
                WindowOf(checkpoints_[runEnd].at, journalSize_, windowBytes_);
            if (runEnd > block &&
                (base > runTop + windowBytes_ || base + length - runBase > kRereadBytes)) {
                break;
            }
            runTop = std::max(runTop, base + length);
            ++runEnd;
        }
        // Read in whole cells, each checked against its fingerprint before any is decoded.
        const std::size_t firstCell = static_cast<std::size_t>(runBase / windowBytes_);
        const auto endCell = static_cast<std::size_t>((runTop + windowBytes_ - 1) / windowBytes_);
        const std::uint64_t readBase = firstCell * std::uint64_t{windowBytes_};
        const auto readBytes = static_cast<std::size_t>(
            std::min<std::uint64_t>(endCell * std::uint64_t{windowBytes_}, journalSize_) -
            readBase);
        if (scratch.journal.size() < readBytes) {
            scratch.journal.resize(readBytes);
        }
        const std::span<const std::uint8_t> run(scratch.journal.data(), readBytes);
        bool same =
            endCell <= fingerprints_.size() &&
            journal_->read(readBase, std::span(scratch.journal.data(), readBytes)) == readBytes;
        for (std::size_t cell = firstCell; same && cell < endCell; ++cell) {
            const std::size_t from = (cell - firstCell) * windowBytes_;
            same = Fingerprint(run.subspan(from, std::min(windowBytes_, readBytes - from))) ==
                   fingerprints_[cell];
        }
        if (!same) {
            out.resize(outSize);
            return false;
        }
        for (; block < runEnd; ++block) {
            const Checkpoint& checkpoint = checkpoints_[block];
            const auto [base, length] = WindowOf(checkpoint.at, journalSize_, windowBytes_);
            const auto window = run.subspan(static_cast<std::size_t>(base - readBase),
                                            static_cast<std::size_t>(length));
            const std::uint64_t blockLength = blockStart(block + 1) - checkpoint.text;
            const std::size_t at = out.size();
            out.resize(at + DecodedCapacity(length));
            std::size_t p = static_cast<std::size_t>(checkpoint.at - base);
            const DecodedSize decoded =
                DecodeJournalWindow(window, p, window.size(), out.data() + at, DecodeReport{});
            if (decoded.written < blockLength) {
                out.resize(outSize);
                return false;
            }
            out.resize(at + static_cast<std::size_t>(blockLength));
        }
    }
    return true;
}

JournalScan ScanJournal(const JournalBytes& journal, std::uint64_t size, char* keep,
                        const DecodeReport& report, const DecodeProgress& progress,
                        std::size_t windowBytes) {
    JournalScan scan;
    windowBytes = std::max<std::size_t>(windowBytes, 2);
    scan.windowBytes = windowBytes;
    // Only text decoded again needs the journal's fingerprints.
    ReadAhead chunks(journal, size, windowBytes, keep == nullptr ? windowBytes : 0);
    const auto out = std::make_unique_for_overwrite<char[]>(DecodedCapacity(windowBytes));
    LineIndex::Builder builder;
    bool zeroSeen = false;
    std::uint64_t at = 0;  // where the scan stands in the journal
    std::uint64_t nextProgress = kDecodeProgressStep;
    while (at < size) {
        const auto [base, length] = WindowOf(at, size, windowBytes);
        const std::span<const std::uint8_t> window =
            chunks.bytes(base, static_cast<std::size_t>(length));
        if (window.size() != length) {
            scan.status = JournalScan::Status::Shortened;
            return scan;
        }
        auto p = static_cast<std::size_t>(at - base);
        const DecodedSize decoded =
            DecodeJournalWindow(window, p, window.size(), out.get(), report);
        // Past the first zero nothing is shown, but the scan goes on for the reports.
        if (!zeroSeen && decoded.shown > 0) {
            if (keep != nullptr) {
                std::memcpy(keep + scan.shown, out.get(), decoded.shown);
            } else {
                scan.checkpoints.push_back({at, scan.shown});
            }
            builder.addText(std::string_view(out.get(), decoded.shown));
            scan.shown += decoded.shown;
        }
        zeroSeen = zeroSeen || decoded.shown < decoded.written;
        at = base + p;
        if (progress && at >= nextProgress) {
            // The next window starts one byte before where the scan stands.
            progress(static_cast<std::size_t>(at - 1));
            nextProgress = at + kDecodeProgressStep;
        }
    }
    scan.lines = std::move(builder).finish();
    scan.checkpoints.shrink_to_fit();
    scan.fingerprints = chunks.takeFingerprints();
    return scan;
}

}  // namespace journal
