#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "journal/JournalBytes.h"
#include "journal/LineIndex.h"
#include "journal/TextOnDemand.h"
#include "journal/TextStore.h"

namespace journal {

// The journal a text was scanned from, and where that scan stopped, so that what is appended to
// the journal afterwards can be added to the text.
struct JournalSource {
    std::shared_ptr<const JournalBytes> journal;
    // The journal's bytes scanned.
    std::uint64_t scanned = 0;
    // Where the scan stood: the next step reads the byte there and the one before.
    std::uint64_t stoodAt = 0;
    // A zero ended the shown text, so nothing appended is shown.
    bool zero = false;
    // The fingerprint of the last window's worth of bytes scanned: an append leaves them as they
    // were, a rewrite or a cut almost surely does not.
    std::uint64_t tail = 0;
    std::size_t windowBytes = kScanWindowBytes;
};

// A journal's 8-bit Windows-1251 text with the index of its lines: what the loader makes and
// the viewer shows. A handle: copies share the text and its index.
struct JournalText {
    // Where the text is read from; none for an empty text.
    std::shared_ptr<const TextStore> store;
    std::shared_ptr<const LineIndex> index;
    std::size_t size = 0;
    // Where the text was scanned from; none for a text that was not.
    std::shared_ptr<const JournalSource> source;

    const LineIndex& lines() const;
    // The whole text, when it is kept in memory; an empty text is.
    std::optional<std::string_view> whole() const;

    // Takes `text` over and indexes it. Throws std::bad_alloc when the index does not fit.
    static JournalText FromString(std::string text);
    // The text of `store`, whose lines `lines` indexes.
    static JournalText Of(std::shared_ptr<const TextStore> store, LineIndex lines);
};

// Where line `line` of `text` ends: its break, or the end of the text for the last line.
std::uint64_t LineEnd(const JournalText& text, TextReader& reader, std::size_t line);

// The whole text read through `reader`, for tests and small texts.
std::string WholeText(const JournalText& text);

}  // namespace journal
