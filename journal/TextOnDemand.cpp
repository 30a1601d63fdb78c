/*
 * Gives a journal's text back by reading the journal again and decoding it, with only checkpoints
 * and fingerprints held in memory. blockOf leads from a text position to a block; readBlocks leads
 * from blocks to journal windows, which it reads in joined runs, checks and decodes. Growth builds
 * a new store on the same journal and leaves the old one as it was. Working memory is the caller's
 * Scratch, so concurrent readers need one each.
 */
#include "journal/TextOnDemand.h"

#include <algorithm>
#include <span>
#include <utility>

#include "journal/Fingerprint.h"
#include "journal/JournalDecoder.h"

namespace journal {

namespace {

// A read of blocks again joins the windows of neighbouring blocks into reads of up to this.
constexpr std::uint64_t kRereadBytes = std::uint64_t{4} << 20;

// Where the window of a checkpoint starts, and how long it is.
std::pair<std::uint64_t, std::uint64_t> WindowOf(std::uint64_t at, std::uint64_t journalSize,
                                                 std::size_t windowBytes) {
    // No byte comes before a checkpoint at 0. Elsewhere at - 1 must not exceed journalSize, or the
    // unsigned difference below wraps.
    const std::uint64_t base = at == 0 ? 0 : at - 1;
    return {base, std::min<std::uint64_t>(journalSize - base, windowBytes)};
}

}  // namespace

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

std::shared_ptr<const TextOnDemand> TextOnDemand::grown(std::uint64_t journalSize,
                                                        std::span<const Checkpoint> more,
                                                        std::size_t firstCell,
                                                        std::span<const std::uint64_t> cells,
                                                        std::uint64_t size) const {
    std::vector<Checkpoint> checkpoints;
    // Reserved to the exact count, because memoryBytes() counts capacity.
    checkpoints.reserve(checkpoints_.size() + more.size());
    checkpoints.assign(checkpoints_.begin(), checkpoints_.end());
    checkpoints.insert(checkpoints.end(), more.begin(), more.end());
    std::vector<std::uint64_t> fingerprints;
    // The old journal's last cell may have been short, so its fingerprint changes as the journal
    // fills it. With cells 0 and 1 known and firstCell 1, cell 0 is kept and `cells` begins with
    // the new cell 1.
    const std::size_t kept = std::min(firstCell, fingerprints_.size());
    fingerprints.reserve(kept + cells.size());
    fingerprints.assign(fingerprints_.begin(),
                        fingerprints_.begin() + static_cast<std::ptrdiff_t>(kept));
    fingerprints.insert(fingerprints.end(), cells.begin(), cells.end());
    return std::make_shared<const TextOnDemand>(journal_, journalSize, std::move(checkpoints),
                                                std::move(fingerprints), size, windowBytes_);
}

std::size_t TextOnDemand::blockOf(std::uint64_t pos) const {
    // Needs checkpoints ascending by text. With starts 0, 100 and 250, position 100 finds 250, and
    // the block before it is 1. The max gives 0 when no checkpoint starts at or before pos.
    const auto after = std::ranges::upper_bound(checkpoints_, pos, {}, &Checkpoint::text);
    return static_cast<std::size_t>(std::max<std::ptrdiff_t>(after - checkpoints_.begin(), 1) - 1);
}

bool TextOnDemand::readBlocks(std::size_t first, std::size_t count, std::string& out,
                              Scratch& scratch) const {
    // Text is appended; a failure cuts `out` back to this size, dropping blocks of earlier runs
    // too.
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
            // The first window is taken whatever its size, so a run has at least one block and the
            // outer loop advances.
            if (runEnd > block &&
                (base > runTop + windowBytes_ || base + length - runBase > kRereadBytes)) {
                break;
            }
            runTop = std::max(runTop, base + length);
            ++runEnd;
        }
        // Read in whole cells, each checked against its fingerprint before any is decoded.
        const std::size_t firstCell = static_cast<std::size_t>(runBase / windowBytes_);
        // Rounded up, since a fingerprint covers a whole cell. With 131072-byte windows, a
        // checkpoint at 131072 has the window 131071 to 262143, which touches cells 0 and 1: up to
        // 262144 bytes are read from 0.
        const auto endCell = static_cast<std::size_t>((runTop + windowBytes_ - 1) / windowBytes_);
        const std::uint64_t readBase = firstCell * std::uint64_t{windowBytes_};
        const auto readBytes = static_cast<std::size_t>(
            std::min<std::uint64_t>(endCell * std::uint64_t{windowBytes_}, journalSize_) -
            readBase);
        if (scratch.journal.size() < readBytes) {
            scratch.journal.resize(readBytes);
        }
        const std::span<const std::uint8_t> run(scratch.journal.data(), readBytes);
        // A run reaching past the known fingerprints fails before anything is read, and a short
        // read fails too.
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
            // This is 1, past the leading byte, or 0 for a checkpoint at 0.
            std::size_t p = static_cast<std::size_t>(checkpoint.at - base);
            const DecodedSize decoded =
                DecodeJournalWindow(window, p, window.size(), out.data() + at, DecodeReport{});
            // Fewer bytes than the checkpoints span is a failure; any beyond blockLength are cut
            // off below.
            if (decoded.written < blockLength) {
                out.resize(outSize);
                return false;
            }
            out.resize(at + static_cast<std::size_t>(blockLength));
        }
    }
    return true;
}

}  // namespace journal
