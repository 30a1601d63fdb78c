#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "journal/JournalScan.h"
#include "journal/JournalText.h"
#include "journal/MemoryBudget.h"

namespace journal {

// What adding a journal's appended bytes to its text gave.
struct Growth {
    enum class Status {
        Grown,
        // The journal no longer holds what was scanned at its end: it was cut or written over,
        // so what it holds now is not an append.
        Rewritten,
        // A read of the journal failed: see the journal's readError().
        Unreadable,
        Stopped,
    };
    Status status = Status::Grown;
    // The text grown, with a source that stands where this scan stopped.
    JournalText text;
    // The messages for characters that could not be decoded, in file order.
    std::vector<std::string> reports;
};

// Where `scan`, of the first `size` bytes of `journal`, stopped; none when the journal cannot
// be read there now.
std::shared_ptr<const JournalSource> SourceOf(std::shared_ptr<const JournalBytes> journal,
                                              std::uint64_t size, const JournalScan& scan);

// Whether the first `size` bytes of `journal` are still those a scan took `fingerprints` of, a
// cell of `windowBytes` each: a journal written to while it was scanned may only have grown.
// Reads them all again.
bool HoldsWhatWasScanned(const JournalBytes& journal, std::uint64_t size, std::size_t windowBytes,
                         std::span<const std::uint64_t> fingerprints);

// Scans the bytes the journal of `text` holds past what was scanned, up to `size`, and gives
// `text` with what they show appended: kept in memory or decoded on demand as `text` is. A text
// read elsewhere goes on unchanged. The lines, checkpoints and fingerprints of `text` are
// shared or copied, never changed, so that its readers may go on reading it meanwhile. `mayTake`
// is asked before what grows with the text grows; `stop` between stretches of the journal.
// Throws std::bad_alloc when the memory cannot be had.
Growth GrowJournalText(const JournalText& text, std::uint64_t size, const MemoryCheck& mayTake = {},
                       const std::function<bool()>& stop = {});

}  // namespace journal
