#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "journal/JournalDecoder.h"
#include "journal/LineIndex.h"
#include "journal/TextStore.h"

namespace journal {

// A journal's bytes, read where they are wanted: an open file, or bytes in memory in tests.
// Reading is const and may happen on several threads at once.
class JournalBytes {
public:
    virtual ~JournalBytes() = default;
    // Copies the bytes from `offset` into `into`. Returns how many: fewer than asked only past
    // the end, or when they cannot be read.
    virtual std::size_t read(std::uint64_t offset, std::span<std::uint8_t> into) const = 0;
    // The errno of the last read that failed for a reason other than the end; 0 when none did.
    virtual int readError() const { return 0; }
};

// A fingerprint of bytes, to tell whether a journal still holds what was scanned. Not for
// adversaries: any change a program makes by accident shows.
std::uint64_t Fingerprint(std::span<const std::uint8_t> bytes);

// The scan decodes the journal kScanWindowBytes at a time, each window starting one byte before
// where the scan stands. A window is what a block of text is decoded again from.
inline constexpr std::size_t kScanWindowBytes = std::size_t{1} << 17;

// A journal's text decoded again from the journal when it is read: the scan keeps where it stood
// at the start of each window that gave text, and the fingerprint of each cell of the journal,
// the cells being window-sized on a fixed grid. A block read again is decoded only when the
// cells its window spans still have the same fingerprints.
class TextOnDemand final : public TextStore {
public:
    struct Checkpoint {
        // Where the scan stood in the journal.
        std::uint64_t at = 0;
        // Where the window's text starts in the text.
        std::uint64_t text = 0;
    };

    TextOnDemand(std::shared_ptr<const JournalBytes> journal, std::uint64_t journalSize,
                 std::vector<Checkpoint> checkpoints, std::vector<std::uint64_t> fingerprints,
                 std::uint64_t size, std::size_t windowBytes = kScanWindowBytes);

    std::uint64_t size() const override { return size_; }
    std::size_t blockCount() const override { return checkpoints_.size(); }
    std::uint64_t blockStart(std::size_t block) const override {
        return block < checkpoints_.size() ? checkpoints_[block].text : size_;
    }
    std::size_t blockOf(std::uint64_t pos) const override;
    bool readBlocks(std::size_t first, std::size_t count, std::string& out,
                    Scratch& scratch) const override;
    int readError() const override { return journal_->readError(); }

    // The bytes the store holds besides the journal's descriptor.
    std::size_t memoryBytes() const {
        return checkpoints_.capacity() * sizeof(Checkpoint) +
               fingerprints_.capacity() * sizeof(std::uint64_t);
    }

private:
    std::shared_ptr<const JournalBytes> journal_;
    std::uint64_t journalSize_;
    std::size_t windowBytes_;
    std::vector<Checkpoint> checkpoints_;
    std::vector<std::uint64_t> fingerprints_;
    std::uint64_t size_;
};

// What a scan of a whole journal found.
struct JournalScan {
    enum class Status {
        Scanned,
        // The journal read short of the size it was opened with.
        Shortened,
    };
    Status status = Status::Scanned;
    // The shown part's line index and size.
    LineIndex lines;
    std::uint64_t shown = 0;
    // The checkpoints for decoding the shown text again, when it was not kept.
    std::vector<TextOnDemand::Checkpoint> checkpoints;
    // The fingerprint of each window-sized cell of the journal, when checkpoints are kept.
    std::vector<std::uint64_t> fingerprints;
    // The size of the windows the checkpoints start.
    std::size_t windowBytes = kScanWindowBytes;
};

// How a scan lays out its work. The journal is cut into segments of whole windows, which
// threads decode side by side. Each but the first starts from a guess at where the scan will
// stand there; the scan's rules fall back into step within a few bytes from anywhere, so the
// guess almost always meets the true scan a few bytes in, and a segment where it does not is
// decoded again from the true position. What the scan gives does not depend on the layout.
struct ScanLayout {
    std::size_t windowBytes = kScanWindowBytes;
    std::size_t segmentWindows = 8;
    // How many threads decode; 0 for as many as the machine runs at once.
    unsigned threads = 0;
};

// Decodes the journal's `size` bytes window by window, reporting every character it cannot
// decode as DecodeJournal does, in file order, and indexes the shown part's lines. The shown
// text is copied to `keep`, which must then hold DecodedCapacity(size) bytes; with no `keep`,
// checkpoints for decoding it again are kept instead. `progress` is told how far the scan has
// come about every kDecodeProgressStep bytes, and may throw to stop it; `report` may throw too.
// Both are called on the calling thread. `mayTake` is asked, on the calling thread too, before
// what grows with the journal grows: the line index, the checkpoints and the fingerprints.
// Throws std::bad_alloc when the index does not fit, or `mayTake` refuses.
// Small windows and segments (windows of at least 2 bytes) are for tests of what happens where
// they meet.
JournalScan ScanJournal(const JournalBytes& journal, std::uint64_t size, char* keep,
                        const DecodeReport& report, const DecodeProgress& progress = {},
                        const ScanLayout& layout = {}, const MemoryCheck& mayTake = {});

}  // namespace journal
