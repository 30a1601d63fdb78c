#include "journal/JournalScan.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace journal {

namespace {

// The scan reads this much of the journal at a time and decodes it window by window.
constexpr std::size_t kReadBytes = std::size_t{1} << 20;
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

}  // namespace

std::uint64_t Fingerprint(std::span<const std::uint8_t> bytes) {
    // Chosen once: a journal's fingerprints must all be made the same way.
    static const FingerprintFunction chosen = ChooseFingerprint();
    return chosen(bytes);
}

TextOnDemand::TextOnDemand(std::shared_ptr<const JournalBytes> journal, std::uint64_t journalSize,
                           std::vector<Checkpoint> checkpoints, std::uint64_t size,
                           std::size_t windowBytes)
    : journal_(std::move(journal)),
      journalSize_(journalSize),
      windowBytes_(windowBytes),
      checkpoints_(std::move(checkpoints)),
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
        const auto runBytes = static_cast<std::size_t>(runTop - runBase);
        if (scratch.journal.size() < runBytes) {
            scratch.journal.resize(runBytes);
        }
        const std::span<std::uint8_t> run(scratch.journal.data(), runBytes);
        if (journal_->read(runBase, run) != runBytes) {
            out.resize(outSize);
            return false;
        }
        for (; block < runEnd; ++block) {
            const Checkpoint& checkpoint = checkpoints_[block];
            const auto [base, length] = WindowOf(checkpoint.at, journalSize_, windowBytes_);
            const auto window = std::span<const std::uint8_t>(run).subspan(
                static_cast<std::size_t>(base - runBase), static_cast<std::size_t>(length));
            const std::uint64_t blockLength = blockStart(block + 1) - checkpoint.text;
            if (Fingerprint(window) != checkpoint.fingerprint) {
                out.resize(outSize);
                return false;
            }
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
    const auto bufferBytes =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, std::max(kReadBytes, windowBytes)));
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(bufferBytes);
    const auto out = std::make_unique_for_overwrite<char[]>(DecodedCapacity(windowBytes));
    LineIndex::Builder builder;
    std::uint64_t bufferBase = 0;
    std::uint64_t bufferLength = 0;
    bool zeroSeen = false;
    std::uint64_t at = 0;  // where the scan stands in the journal
    std::uint64_t nextProgress = kDecodeProgressStep;
    while (at < size) {
        const auto [base, length] = WindowOf(at, size, windowBytes);
        if (base < bufferBase || base + length > bufferBase + bufferLength) {
            const auto readLength =
                static_cast<std::size_t>(std::min<std::uint64_t>(size - base, bufferBytes));
            if (journal.read(base, std::span(buffer.get(), readLength)) != readLength) {
                scan.status = JournalScan::Status::Shortened;
                return scan;
            }
            bufferBase = base;
            bufferLength = readLength;
        }
        const std::span<const std::uint8_t> window(buffer.get() + (base - bufferBase),
                                                   static_cast<std::size_t>(length));
        auto p = static_cast<std::size_t>(at - base);
        const DecodedSize decoded =
            DecodeJournalWindow(window, p, window.size(), out.get(), report);
        // Past the first zero nothing is shown, but the scan goes on for the reports.
        if (!zeroSeen && decoded.shown > 0) {
            if (keep != nullptr) {
                std::memcpy(keep + scan.shown, out.get(), decoded.shown);
            } else {
                scan.checkpoints.push_back({at, scan.shown, Fingerprint(window)});
            }
            builder.addText(std::string_view(out.get(), decoded.shown));
            scan.shown += decoded.shown;
        }
        zeroSeen = zeroSeen || decoded.shown < decoded.written;
        at = base + p;
        if (progress && at >= nextProgress) {
            progress(static_cast<std::size_t>(at));
            nextProgress = at + kDecodeProgressStep;
        }
    }
    scan.lines = std::move(builder).finish();
    scan.checkpoints.shrink_to_fit();
    return scan;
}

}  // namespace journal
