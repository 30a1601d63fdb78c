// Any bytes as a journal, scanned in windows of any small size: every block of the text kept as
// checkpoints, decoded again alone or in runs of its neighbours, must be the text the whole
// journal decodes to at that place (by the reference decode, which DecodeJournalFuzzer holds to
// a plain one); the scan must report what the whole decode reports; the lines it indexed must be
// where a plain walk over that text finds them, as LineIndex::Build's are; and the text it copies
// when it keeps the text must be that text too.
//
// Input: the window size (2..101, or 0xFF for the loader's own), then the journal.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "journal/JournalBytes.h"
#include "journal/JournalDecoder.h"
#include "journal/JournalScan.h"
#include "journal/LineIndex.h"
#include "journal/TextOnDemand.h"
#include "journal/TextStore.h"

namespace {

// The journal in an exactly sized heap block, so that ASan stops a read outside it.
class HeapJournal final : public journal::JournalBytes {
public:
    explicit HeapJournal(std::span<const std::uint8_t> bytes)
        : bytes_(bytes.begin(), bytes.end()) {}

    std::size_t read(std::uint64_t offset, std::span<std::uint8_t> into) const override {
        if (offset >= bytes_.size()) {
            return 0;
        }
        const auto from = static_cast<std::size_t>(offset);
        const std::size_t count = std::min(into.size(), bytes_.size() - from);
        std::memcpy(into.data(), bytes_.data() + from, count);
        return count;
    }

private:
    std::vector<std::uint8_t> bytes_;
};

void Require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "OnDemandTextFuzzer: %s\n", what);
        std::abort();
    }
}

void RequireSameText(std::string_view actual, std::string_view expected, const char* what,
                     std::uint64_t at) {
    if (actual != expected) {
        std::fprintf(stderr,
                     "OnDemandTextFuzzer: %s at text position %llu: %zu bytes, expected %zu\n",
                     what, static_cast<unsigned long long>(at), actual.size(), expected.size());
        std::abort();
    }
}

// Where lines start, walked byte by byte with no code of journal/: after a CR LF, a lone CR or
// a lone LF.
std::vector<std::uint64_t> LineStarts(std::string_view text) {
    std::vector<std::uint64_t> starts{0};
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        if (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n') {
            ++pos;
        }
        if (text[pos] == '\r' || text[pos] == '\n') {
            starts.push_back(pos + 1);
        }
    }
    return starts;
}

// FNV-1a: the same seed for the same input on any build, so that a crash replays anywhere.
std::uint32_t SeedOf(const std::uint8_t* data, std::size_t size) {
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) {
        hash = (hash ^ data[i]) * 16777619u;
    }
    return hash;
}

void RequireLines(const journal::LineIndex& lines, const std::vector<std::uint64_t>& starts,
                  const char* what) {
    Require(lines.lineCount() == starts.size(), what);
    for (std::size_t line = 0; line < starts.size(); ++line) {
        Require(lines.lineStart(line) == starts[line], what);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::size_t windowBytes =
        data[0] == 0xFF ? journal::kScanWindowBytes : 2 + std::size_t{data[0]} % 100;
    // Segments of the fewest windows the scan takes, or a few more; guessed on one thread or two.
    const journal::ScanLayout layout{.windowBytes = windowBytes,
                                     .segmentWindows = 1 + std::size_t{data[0]} / 100,
                                     .threads = 1 + data[0] % 2u};
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);

    // The oracle: the reference decode of the whole journal, and the part of it shown.
    std::vector<char> decoded(journal::DecodedCapacity(bytes.size()));
    std::vector<std::string> expectedMessages;
    const std::size_t written = journal::DecodeJournalExact(
        bytes, decoded.data(), [&](std::string_view m) { expectedMessages.emplace_back(m); });
    const std::string_view shown = journal::ShownPart(std::string_view(decoded.data(), written));
    const std::vector<std::uint64_t> starts = LineStarts(shown);
    RequireLines(journal::LineIndex::Build(shown), starts,
                 "LineIndex::Build differs from the walk");

    const auto file = std::make_shared<HeapJournal>(bytes);
    std::vector<std::string> messages;
    const journal::JournalScan scan = journal::ScanJournal(
        *file, bytes.size(), nullptr, [&](std::string_view m) { messages.emplace_back(m); }, {},
        layout);
    Require(scan.status == journal::JournalScan::Status::Scanned, "scan read short");
    Require(messages == expectedMessages, "scan reports differ from the whole decode");
    Require(scan.shown == shown.size(), "scan shows another size");
    RequireLines(scan.lines, starts, "scan's line index differs from the walk");

    const auto onDemand = std::make_shared<const journal::TextOnDemand>(
        file, bytes.size(), scan.checkpoints, scan.fingerprints, scan.shown, scan.windowBytes);
    const journal::TextStore& store = *onDemand;
    const std::size_t count = store.blockCount();
    Require(store.blockStart(count) == shown.size(), "blocks do not end where the text does");
    Require(count == 0 || store.blockStart(0) == 0, "first block starts past the text's start");
    journal::TextStore::Scratch scratch;
    for (std::size_t block = 0; block < count; ++block) {
        const std::uint64_t begin = store.blockStart(block);
        const std::uint64_t end = store.blockStart(block + 1);
        Require(begin < end, "empty block");
        Require(store.blockOf(begin) == block && store.blockOf(end - 1) == block,
                "blockOf misses its block");
        std::string out = "x";
        Require(store.readBlocks(block, 1, out, scratch), "block does not read");
        RequireSameText(std::string_view(out).substr(1), shown.substr(begin, end - begin),
                        "block differs from the whole decode", begin);
        Require(out[0] == 'x', "read lost what the output held");
    }

    // All the blocks in one run, then short runs of neighbours, which are read from the journal
    // together, and short ranges through a reader that keeps two blocks; drawn from the input so
    // that a crash replays. Short, so that each input stays quick.
    std::minstd_rand random(SeedOf(data, size));
    for (int run = 0; run < 9 && count > 0; ++run) {
        const std::size_t first = run == 0 ? 0 : random() % count;
        const std::size_t n =
            run == 0 ? count : 1 + random() % std::min<std::size_t>(count - first + 1, 80);
        const std::uint64_t begin = store.blockStart(first);
        const std::uint64_t end = store.blockStart(std::min(first + n, count));
        std::string out;
        Require(store.readBlocks(first, n, out, scratch), "run does not read");
        RequireSameText(out, shown.substr(begin, end - begin), "run differs from the whole decode",
                        begin);
    }
    journal::TextReader reader(onDemand, 2);
    for (int range = 0; range < 16 && !shown.empty(); ++range) {
        const std::size_t begin = random() % (shown.size() + 1);
        const std::size_t end = begin + random() % 160;
        const std::size_t to = std::min(end, shown.size());
        RequireSameText(reader.read(begin, end), shown.substr(begin, to - begin),
                        "reader's range differs from the whole decode", begin);
    }
    Require(!reader.failed(), "reader failed on a journal left as it was");

    // Kept whole instead: the copy is the shown text, in a buffer of exactly the promised size.
    std::vector<char> keep(journal::DecodedCapacity(bytes.size()));
    const journal::JournalScan kept =
        journal::ScanJournal(*file, bytes.size(), keep.data(), {}, {}, layout);
    Require(kept.status == journal::JournalScan::Status::Scanned, "keeping scan read short");
    RequireSameText(std::string_view(keep.data(), static_cast<std::size_t>(kept.shown)), shown,
                    "kept text differs from the whole decode", 0);
    Require(kept.checkpoints.empty(), "keeping scan kept checkpoints");
    RequireLines(kept.lines, starts, "keeping scan's line index differs from the walk");
    return 0;
}
