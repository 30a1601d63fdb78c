#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "journal/JournalBytes.h"
#include "journal/JournalDecoder.h"
#include "journal/LineIndex.h"
#include "journal/MemoryBudget.h"
#include "journal/TextOnDemand.h"

namespace journal {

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
    // The fingerprint of each window-sized cell of the journal: what decoding again checks
    // against, and what tells whether the journal still holds what was scanned.
    std::vector<std::uint64_t> fingerprints;
    // The size of the windows the checkpoints start.
    std::size_t windowBytes = kScanWindowBytes;
    // Where the scan stands at the end, a few bytes past it after a line marker. Each step reads
    // only the byte at the scan's position and the one before, so a journal scanned to its end
    // and later scanned on from here, once more is appended, gives what one scan of the whole
    // would.
    std::uint64_t stoodAt = 0;
    // A zero ended the shown text: nothing after it is shown, however the journal grows.
    bool zero = false;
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

// What the journal's bytes from `from`, where a scan stood, up to `size` add to a text of
// `textSize` bytes whose lines `lines` is indexing: its lines are added there, and the rest is
// given back, checkpoint text positions counted from the text's start. Decoded on the calling
// thread, a window at a time as ScanJournal does; meant for what a journal gains while shown.
// `stop`, asked between windows, ends the scan early with Status::Stopped.
struct AppendedScan {
    enum class Status { Scanned, Shortened, Stopped };
    Status status = Status::Scanned;
    std::uint64_t shown = 0;
    std::uint64_t stoodAt = 0;
    bool zero = false;
    // The shown text added, when kept; the checkpoints for decoding it again otherwise.
    std::string text;
    std::vector<TextOnDemand::Checkpoint> checkpoints;
    // The messages for the characters that could not be decoded, in file order.
    std::vector<std::string> reports;
};
AppendedScan ScanAppended(const JournalBytes& journal, std::uint64_t from, std::uint64_t size,
                          std::uint64_t textSize, bool zero, LineIndex::Builder& lines,
                          bool keepText, std::size_t windowBytes,
                          const std::function<bool()>& stop = {});

}  // namespace journal
