/*
 * Takes up a scan where it stopped, so that bytes appended to a journal extend its text without
 * decoding the whole journal again. A JournalSource carries what this needs from one scan to the
 * next: the bytes scanned, where the decoder stood, whether a zero was seen and the fingerprint of
 * the tail. SourceOf makes it from a full scan; GrowJournalText checks the tail against it,
 * decodes from where it stood and leaves an updated copy in the text it returns.
 * HoldsWhatWasScanned is the costlier check, comparing every cell.
 */
#include "journal/JournalGrowth.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "journal/Fingerprint.h"
#include "journal/JournalScan.h"
#include "journal/TextOnDemand.h"

namespace journal {

namespace {

// Gives `take` the fingerprint of each cell [firstCell, ...) of the journal's first `size`
// bytes, in order, until it returns false; false when they cannot be read or `take` refused one.
template <typename Take>
bool ForEachCell(const JournalBytes& journal, std::uint64_t size, std::size_t windowBytes,
                 std::size_t firstCell, Take take) {
    // A run of cells a read, so that a journal read again whole goes at the speed of the disk.
    constexpr std::size_t kCellsARead = 32;
    std::vector<std::uint8_t> bytes(windowBytes * kCellsARead);
    for (std::uint64_t at = firstCell * std::uint64_t{windowBytes}; at < size;) {
        const auto length =
            static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), size - at));
        if (journal.read(at, std::span(bytes.data(), length)) != length) {
            return false;
        }
        // Each read but the last is a whole number of cells, so only the journal's last cell can
        // be short: with 4-byte windows, 10 bytes give cells of 4, 4 and 2.
        for (std::size_t cell = 0; cell < length; cell += windowBytes) {
            const std::size_t cellLength = std::min(windowBytes, length - cell);
            if (!take(Fingerprint(std::span(bytes.data() + cell, cellLength)))) {
                return false;
            }
        }
        at += length;
    }
    return true;
}

// The fingerprints of the cells [firstCell, ...) of the journal's first `size` bytes; false when
// they cannot be read.
bool CellFingerprints(const JournalBytes& journal, std::uint64_t size, std::size_t windowBytes,
                      std::size_t firstCell, std::vector<std::uint64_t>& cells) {
    // This callback never refuses a cell, so false can only mean a short read; `cells` then still
    // holds those taken before it.
    return ForEachCell(journal, size, windowBytes, firstCell, [&cells](std::uint64_t cell) {
        cells.push_back(cell);
        return true;
    });
}

// The fingerprint of the last window's worth of the journal's first `size` bytes.
std::optional<std::uint64_t> TailFingerprint(const JournalBytes& journal, std::uint64_t size,
                                             std::size_t windowBytes) {
    // The tail ends at `size` and need not line up with a cell: with 4-byte windows and 10 bytes
    // it covers bytes 6 to 9. A journal shorter than a window is taken whole.
    const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(windowBytes, size));
    std::vector<std::uint8_t> bytes(length);
    if (journal.read(size - length, bytes) != length) {
        return std::nullopt;
    }
    return Fingerprint(bytes);
}

}  // namespace

std::shared_ptr<const JournalSource> SourceOf(std::shared_ptr<const JournalBytes> journal,
                                              std::uint64_t size, const JournalScan& scan) {
    const std::optional<std::uint64_t> tail = TailFingerprint(*journal, size, scan.windowBytes);
    if (!tail) {
        return nullptr;
    }
    auto source = std::make_shared<JournalSource>();
    source->journal = std::move(journal);
    source->scanned = size;
    source->stoodAt = scan.stoodAt;
    source->zero = scan.zero;
    source->tail = *tail;
    source->windowBytes = scan.windowBytes;
    return source;
}

bool HoldsWhatWasScanned(const JournalBytes& journal, std::uint64_t size, std::size_t windowBytes,
                         std::span<const std::uint64_t> fingerprints) {
    std::size_t next = 0;
    return ForEachCell(journal, size, windowBytes, 0,
                       [&](std::uint64_t cell) {
                           // The bound is tested before the index, so a journal with more cells
                           // than fingerprints is refused; the comparison after the walk catches
                           // one with fewer.
                           return next < fingerprints.size() && fingerprints[next++] == cell;
                       }) &&
           next == fingerprints.size();
}

Growth GrowJournalText(const JournalText& text, std::uint64_t size, const MemoryCheck& mayTake,
                       const std::function<bool()>& stop) {
    Growth growth;
    // Every early return below hands back this text with its old source, so a later call starts
    // from the same place.
    growth.text = text;
    const std::shared_ptr<const JournalSource> source = text.source;
    if (!source || size <= source->scanned) {
        growth.status =
            source && size < source->scanned ? Growth::Status::Rewritten : Growth::Status::Grown;
        return growth;
    }
    const JournalBytes& journal = *source->journal;
    const std::size_t windowBytes = source->windowBytes;
    // What was scanned last must be there still.
    const std::optional<std::uint64_t> tail =
        TailFingerprint(journal, source->scanned, windowBytes);
    // An empty `tail` also differs from the stored value, so a failed read lands here too. Only a
    // read error makes it Unreadable; a short read without one means the journal was cut.
    if (tail != source->tail) {
        growth.status = !tail && journal.readError() != 0 ? Growth::Status::Unreadable
                                                          : Growth::Status::Rewritten;
        return growth;
    }

    const auto* inMemory = dynamic_cast<const TextInMemory*>(text.store.get());
    const auto* onDemand = dynamic_cast<const TextOnDemand*>(text.store.get());
    if (inMemory == nullptr && onDemand == nullptr) {
        return growth;
    }
    char lastByte = 0;
    // The line index needs the byte before the appended text to join the two; an empty text has
    // none and passes 0.
    if (text.size > 0) {
        TextReader reader(text.store);
        lastByte = reader.at(text.size - 1);
        if (reader.failed()) {
            growth.status = Growth::Status::Rewritten;
            return growth;
        }
    }
    LineIndex::Builder lines(text.lines(), text.size, lastByte, mayTake);
    // The scan may have stood a few bytes past `scanned`. If that is at or past `size`, nothing is
    // read and the position carries over.
    AppendedScan scan = ScanAppended(journal, source->stoodAt, size, text.size, source->zero, lines,
                                     inMemory != nullptr, windowBytes, stop);
    switch (scan.status) {
        case AppendedScan::Status::Scanned:
            break;
        case AppendedScan::Status::Shortened:
            growth.status =
                journal.readError() != 0 ? Growth::Status::Unreadable : Growth::Status::Rewritten;
            return growth;
        case AppendedScan::Status::Stopped:
            growth.status = Growth::Status::Stopped;
            return growth;
    }
    // The cells from the one that held the last byte scanned, which has grown, on.
    const auto lastCell = static_cast<std::size_t>((source->scanned - 1) / windowBytes);
    std::vector<std::uint64_t> cells;
    const std::optional<std::uint64_t> grownTail = TailFingerprint(journal, size, windowBytes);
    if (!grownTail || !CellFingerprints(journal, size, windowBytes, lastCell, cells)) {
        growth.status =
            journal.readError() != 0 ? Growth::Status::Unreadable : Growth::Status::Rewritten;
        return growth;
    }

    const std::uint64_t grownSize = text.size + scan.shown;
    std::shared_ptr<const TextStore> store;
    if (inMemory != nullptr) {
        store = scan.shown == 0 ? text.store : inMemory->grown(scan.text, mayTake);
    } else {
        // Called even when nothing more is shown, since the journal's size and last cells have
        // changed. The checkpoints already count from the start of the whole text.
        store = onDemand->grown(size, scan.checkpoints, lastCell, cells, grownSize);
    }
    // Readers may still hold the old source, so a copy is changed; the journal and window size
    // carry over.
    auto grownSource = std::make_shared<JournalSource>(*source);
    grownSource->scanned = size;
    grownSource->stoodAt = scan.stoodAt;
    grownSource->zero = scan.zero;
    grownSource->tail = *grownTail;
    growth.text = JournalText::Of(std::move(store), std::move(lines).finish());
    growth.text.source = std::move(grownSource);
    growth.reports = std::move(scan.reports);
    return growth;
}

}  // namespace journal
