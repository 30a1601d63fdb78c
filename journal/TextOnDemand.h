#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "journal/JournalBytes.h"
#include "journal/TextStore.h"

namespace journal {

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

    // This text grown by what a scan of the journal, now `journalSize` bytes, appended to it:
    // the checkpoints `more` after this text's, and the fingerprints of the cells from
    // `firstCell` on in place of those it had from there, `size` bytes of text in all.
    std::shared_ptr<const TextOnDemand> grown(std::uint64_t journalSize,
                                              std::span<const Checkpoint> more,
                                              std::size_t firstCell,
                                              std::span<const std::uint64_t> cells,
                                              std::uint64_t size) const;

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

}  // namespace journal
