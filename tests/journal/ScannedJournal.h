#pragma once

// Journals in memory, scanned as the loader scans a file, for the tests of the text read back.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "journal/JournalDecoder.h"
#include "journal/JournalGrowth.h"
#include "journal/JournalScan.h"
#include "journal/JournalText.h"
#include "journal/TextOnDemand.h"
#include "journal/TextStore.h"
#include "support/JournalInMemory.h"

namespace journal_test {

// A journal's bytes in a string, which a test may change after the scan as another program may
// change a file.
using StringJournal = ::JournalInMemory;

// Journal bytes: each byte of `text` as a unit with high byte 0, which decodes to that byte.
inline std::string LatinUnits(std::string_view text) {
    std::string bytes;
    for (const char c : text) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

// A Cyrillic unit of low byte `low`: a letter for 0x10..0x4F, reported as undecodable otherwise.
inline std::string CyrillicUnit(std::uint8_t low) {
    return {static_cast<char>(low), '\x04'};
}

// Line markers as the scan meets them in step: the marker's byte where a unit's high byte would
// be, then the bytes it steps over, so that the scan lands on the next unit's high byte.
inline std::string LineFeedMarker() {
    return std::string("\x20\x0A\x01\x02\x03", 5);
}
inline std::string ReturnMarker() {
    return std::string("\x20\x0D\x01\x02\x03\x05", 6);
}

// The shown text of the whole journal decoded in one go, and what it reported.
struct WholeDecode {
    std::string shown;
    std::vector<std::string> messages;
};

inline WholeDecode DecodeWhole(std::string_view bytes) {
    WholeDecode decoded;
    const std::string text = journal::DecodeJournal(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
        [&](std::string_view message) { decoded.messages.emplace_back(message); });
    decoded.shown = std::string(journal::ShownPart(text));
    return decoded;
}

// The two ways the loader keeps a journal's text.
enum class Keeping { InMemory, OnDemand };

inline const char* KeepingName(Keeping keeping) {
    return keeping == Keeping::InMemory ? "InMemory" : "OnDemand";
}

struct ScannedJournal {
    std::shared_ptr<StringJournal> journal;
    journal::JournalScan::Status status = journal::JournalScan::Status::Scanned;
    journal::JournalText text;
    // A copy of the checkpoints the on-demand store was made with, to find their windows.
    std::vector<journal::TextOnDemand::Checkpoint> checkpoints;
    std::size_t windowBytes = 0;
    std::vector<std::string> messages;
};

// Scans `bytes` as the loader scans a journal of that size, keeping the text as asked.
inline ScannedJournal Scan(std::string bytes, const journal::ScanLayout& layout, Keeping keeping) {
    ScannedJournal scanned;
    scanned.journal = std::make_shared<StringJournal>(std::move(bytes));
    const std::uint64_t size = scanned.journal->bytes().size();
    // Exactly the promised size on the heap, so that the sanitizers catch a write past it.
    std::shared_ptr<char[]> keep;
    if (keeping == Keeping::InMemory) {
        keep = std::make_shared<char[]>(journal::DecodedCapacity(size));
    }
    journal::JournalScan scan = journal::ScanJournal(
        *scanned.journal, size, keep.get(),
        [&](std::string_view message) { scanned.messages.emplace_back(message); }, {}, layout);
    scanned.status = scan.status;
    scanned.windowBytes = scan.windowBytes;
    scanned.checkpoints = scan.checkpoints;
    const auto source = journal::SourceOf(scanned.journal, size, scan);
    std::shared_ptr<const journal::TextStore> store;
    if (keeping == Keeping::InMemory) {
        store = std::make_shared<journal::TextInMemory>(
            std::shared_ptr<const char>(keep, keep.get()), static_cast<std::size_t>(scan.shown));
    } else {
        store = std::make_shared<journal::TextOnDemand>(
            scanned.journal, size, std::move(scan.checkpoints), std::move(scan.fingerprints),
            scan.shown, scan.windowBytes);
    }
    scanned.text = journal::JournalText::Of(std::move(store), std::move(scan.lines));
    scanned.text.source = source;
    return scanned;
}

inline ScannedJournal Scan(std::string bytes, std::size_t windowBytes, Keeping keeping) {
    return Scan(std::move(bytes), journal::ScanLayout{.windowBytes = windowBytes}, keeping);
}

}  // namespace journal_test
