#include "journal/JournalScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ScannedJournal.h"
#include "TestSeed.h"
#include "TextChecks.h"
#include "journal/Fingerprint.h"
#include "journal/Isa.h"
#include "journal/JournalText.h"
#include "journal/LineIndex.h"
#include "journal/TextStore.h"

namespace {

using journal_test::CyrillicUnit;
using journal_test::DecodeWhole;
using journal_test::ExpectBlockRunsRead;
using journal_test::ExpectBlocksCover;
using journal_test::ExpectLines;
using journal_test::ExpectReaderReads;
using journal_test::Keeping;
using journal_test::LatinUnits;
using journal_test::LineFeedMarker;
using journal_test::ReturnMarker;
using journal_test::Scan;
using journal_test::ScannedJournal;
using journal_test::WholeDecode;

struct JournalRow {
    const char* name;
    std::string bytes;

    // Names the row in test listings instead of dumping its bytes.
    friend void PrintTo(const JournalRow& row, std::ostream* os) { *os << row.name; }
};

// Runs of 0..9 units, each followed by a line marker: in windows of a few bytes a marker and
// its CR LF fall at every offset of a window, and its bytes run past the window's end.
std::string MarkerAfterEveryRunLength(std::size_t shortest, std::size_t longest) {
    std::string bytes;
    for (std::size_t run = shortest; run <= longest; ++run) {
        bytes += LatinUnits(std::string(run, static_cast<char>('a' + run % 26)));
        bytes += run % 2 == 0 ? LineFeedMarker() : ReturnMarker();
    }
    return bytes;
}

// Every kind of unit and marker in an order that does not repeat soon, long enough for many
// blocks in every small window.
std::string Mixed() {
    std::string bytes;
    for (unsigned i = 0; i < 160; ++i) {
        switch ((i * 7 + i / 11) % 13) {
            case 0:
                bytes += LineFeedMarker();
                break;
            case 1:
                bytes += ReturnMarker();
                break;
            case 2:
                bytes += LatinUnits("\r\n");
                break;
            case 3:
                bytes += LatinUnits("\r");
                break;
            case 4:
                bytes += CyrillicUnit(static_cast<std::uint8_t>(0x10 + i % 64));
                break;
            case 5:
                bytes += CyrillicUnit(static_cast<std::uint8_t>(i % 2 == 0 ? 0x01 : 0x51));
                break;
            case 6:
                // A byte that is no unit's high byte: the scan steps over it, out of step.
                bytes += '\x07';
                break;
            default:
                bytes += LatinUnits(std::string(1, static_cast<char>('A' + i % 58)));
                break;
        }
    }
    return bytes;
}

const std::vector<JournalRow>& Journals() {
    static const std::vector<JournalRow> rows = {
        {"Empty", ""},
        {"OneUnit", LatinUnits("A")},
        {"LoneByte", "A"},
        {"StoredBreaks", LatinUnits("ab\r\ncd\r\n\r\ne\rf\ng\n\r")},
        {"MarkerAfterEveryRunLength", MarkerAfterEveryRunLength(0, 9)},
        // The scan steps through 31 or 32 units of a 64-byte window.
        {"MarkersAroundAWindowOf64", MarkerAfterEveryRunLength(29, 34)},
        {"CyrillicAndUndecodable", CyrillicUnit(0x10) + CyrillicUnit(0x01) + LatinUnits("x") +
                                       CyrillicUnit(0x4F) + CyrillicUnit(0x50) +
                                       CyrillicUnit(0x0F) + LineFeedMarker() + CyrillicUnit(0xFF) +
                                       CyrillicUnit(0x30) + CyrillicUnit(0x51)},
        // Past the zero nothing is shown, but what follows is still reported.
        {"ZeroInTheMiddle", LatinUnits(std::string("abc\0def", 7)) + CyrillicUnit(0x01) +
                                ReturnMarker() + CyrillicUnit(0x52) + LatinUnits("gh")},
        {"ZeroFirst", LatinUnits(std::string("\0ab", 3)) + CyrillicUnit(0x02)},
        {"EndsInLoneCr", LatinUnits("ab\r\ncd\r")},
        {"EndsInMarkerCutShort", LatinUnits("ab") + std::string("\x20\x0D", 2)},
        // Windows that give no text get no checkpoint: the blocks around them are read apart.
        {"TextAroundBytesThatGiveNothing", LatinUnits("ab") + std::string(40, '\xFF') +
                                               LatinUnits("cd") + std::string(3, '\xFF') +
                                               LatinUnits("e")},
        {"OutOfStepAndOddLength",
         std::string("\x41\x00\x05\x01\x0D\x00\x0A\x00\x42\x00\x43\x00\x44", 13)},
        {"Mixed", Mixed()},
        // In segments of 21 bytes the last segment's guess steps over a marker-like CR past
        // the journal's end, where the true scan cannot follow it.
        {"GuessPastTheEnd", '\0' + LatinUnits("\na\nnz\r\n\r\x04\r\rf\x04\roh\rhu\r\n\rq\n\ro")},
        // Read from an odd position, these bytes stay out of step for good: a segment's guess
        // never meets the true scan, and its own reports of what it met must not be told.
        {"GuessNeverInStep",
         [] {
             std::string bytes;
             for (int i = 0; i < 60; ++i) {
                 bytes += LatinUnits("\x04\x04") + CyrillicUnit(0x04);
             }
             return bytes;
         }()},
    };
    return rows;
}

// Small windows and segments put their edges everywhere in the journals above; segments of
// fewer windows than the scan takes get the fewest it takes.
constexpr journal::ScanLayout kLayouts[] = {
    {.windowBytes = 2, .segmentWindows = 1},
    {.windowBytes = 3, .segmentWindows = 1, .threads = 1},
    {.windowBytes = 7, .segmentWindows = 1, .threads = 1},
    {.windowBytes = 7, .segmentWindows = 5, .threads = 3},
    {.windowBytes = 64, .segmentWindows = 1},
    {.windowBytes = 64, .segmentWindows = 4, .threads = 1},
    {},
};

// One window size and one way of keeping the text.
void ExpectScanGivesWholeDecode(const std::string& bytes, const journal::ScanLayout& layout,
                                Keeping keeping) {
    const WholeDecode expected = DecodeWhole(bytes);
    const ScannedJournal scanned = Scan(bytes, layout, keeping);

    ASSERT_EQ(scanned.status, journal::JournalScan::Status::Scanned);
    EXPECT_EQ(scanned.messages, expected.messages);
    ASSERT_EQ(scanned.text.size, expected.shown.size());
    ASSERT_EQ(journal::WholeText(scanned.text), expected.shown);
    if (keeping == Keeping::OnDemand) {
        EXPECT_FALSE(scanned.text.whole());
        // One checkpoint a window that gave text: small windows make many blocks.
        if (layout.windowBytes <= 7 && expected.shown.size() > 8) {
            EXPECT_GT(scanned.text.store->blockCount(), expected.shown.size() / 8);
        }
    }
    ASSERT_NO_FATAL_FAILURE(ExpectLines(scanned.text, expected.shown));
    ASSERT_NO_FATAL_FAILURE(ExpectBlocksCover(*scanned.text.store, expected.shown));
    ASSERT_NO_FATAL_FAILURE(ExpectBlockRunsRead(*scanned.text.store, expected.shown));
    ASSERT_NO_FATAL_FAILURE(ExpectReaderReads(scanned.text.store, expected.shown, 2));
    ASSERT_NO_FATAL_FAILURE(ExpectReaderReads(scanned.text.store, expected.shown, 32));
}

class ScanJournalTest : public testing::TestWithParam<JournalRow> {};

// Every layout and both ways of keeping the text in one test a journal: one process each
// under ctest, and a sanitized process is slow to start.
TEST_P(ScanJournalTest, GivesWhatTheWholeDecodeShows) {
    for (const journal::ScanLayout& layout : kLayouts) {
        for (const Keeping keeping : {Keeping::InMemory, Keeping::OnDemand}) {
            SCOPED_TRACE("window " + std::to_string(layout.windowBytes) + ", segment " +
                         std::to_string(layout.segmentWindows) + ", threads " +
                         std::to_string(layout.threads) + ", " +
                         journal_test::KeepingName(keeping));
            ExpectScanGivesWholeDecode(GetParam().bytes, layout, keeping);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Journals, ScanJournalTest, testing::ValuesIn(Journals()),
                         [](const testing::TestParamInfo<JournalRow>& row) {
                             return std::string(row.param.name);
                         });

TEST(ScanJournal, JournalShorterThanItsSizeIsShortened) {
    for (const std::size_t windowBytes : {std::size_t{2}, journal::kScanWindowBytes}) {
        const journal_test::StringJournal journal(LatinUnits("abcdef"));
        const journal::JournalScan scan =
            journal::ScanJournal(journal, 13, nullptr, {}, {}, {.windowBytes = windowBytes});
        EXPECT_EQ(scan.status, journal::JournalScan::Status::Shortened) << windowBytes;
    }
}

// What the scan keeps for decoding its text again grows with the journal, a checkpoint and a
// fingerprint a window, however few its lines: in windows of 16 bytes, 64 KiB of one line keeps
// 4096 of each, about 100 KB, and an index of a few bytes.
TEST(ScanJournal, AsksBeforeWhatItKeepsGrows) {
    const journal_test::StringJournal journal(LatinUnits(std::string(32 << 10, 'a')));
    const journal::ScanLayout layout{.windowBytes = 16};
    for (const std::uint64_t limit : {std::uint64_t{16} << 10, std::uint64_t{1} << 20}) {
        SCOPED_TRACE("granting " + std::to_string(limit) + " bytes");
        std::uint64_t granted = 0;
        const journal::MemoryCheck mayTake = [&](std::uint64_t bytes) {
            if (granted + bytes > limit) {
                return false;
            }
            granted += bytes;
            return true;
        };
        if (limit < (std::uint64_t{64} << 10)) {
            EXPECT_THROW(journal::ScanJournal(journal, 64 << 10, nullptr, {}, {}, layout, mayTake),
                         std::bad_alloc);
            continue;
        }
        const journal::JournalScan scan =
            journal::ScanJournal(journal, 64 << 10, nullptr, {}, {}, layout, mayTake);
        ASSERT_GE(scan.checkpoints.size(), 4096u);
        ASSERT_EQ(scan.fingerprints.size(), 4096u);
        EXPECT_GE(granted, scan.checkpoints.capacity() * sizeof(scan.checkpoints[0]) +
                               scan.fingerprints.capacity() * sizeof(scan.fingerprints[0]));
    }
}

// A byte changed anywhere, in either of a few ways, or a byte more or less, changes the
// fingerprint, in every form this machine runs: lengths on both sides of the vector steps and
// of the tail.
TEST(Fingerprint, ChangesWhenAnyByteChanges) {
    const std::uint32_t seed = journal_test::TestSeed();
    SCOPED_TRACE(journal_test::SeedTrace(seed));
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(journal::kScanWindowBytes + 1);
    for (std::uint8_t& byte : bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    for (const journal::Isa isa : journal::RunnableIsas()) {
        SCOPED_TRACE(journal::IsaName(isa));
        const auto fingerprint = [isa](std::span<const std::uint8_t> of) {
            return journal::Fingerprint(isa, of);
        };
        for (const std::size_t length :
             {std::size_t{0}, std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{31},
              std::size_t{32}, std::size_t{63}, std::size_t{64}, std::size_t{65}, std::size_t{127},
              std::size_t{129}, journal::kScanWindowBytes}) {
            SCOPED_TRACE(std::to_string(length) + " bytes");
            std::span<std::uint8_t> cell(bytes.data(), length);
            const std::uint64_t original = fingerprint(cell);
            EXPECT_NE(fingerprint(std::span(bytes.data(), length + 1)), original);
            if (length > 0) {
                EXPECT_NE(fingerprint(cell.first(length - 1)), original);
            }
            // Every byte of the short cells; a sample of a window's, a different one each run.
            const std::size_t stride = length > 256 ? 61 + random() % 8 : 1;
            for (std::size_t at = 0; at < length; at += stride) {
                for (const int flip : {0x01, 0x80, 0xFF}) {
                    cell[at] = static_cast<std::uint8_t>(cell[at] ^ flip);
                    ASSERT_NE(fingerprint(cell), original) << "byte " << at << " ^ " << flip;
                    cell[at] = static_cast<std::uint8_t>(cell[at] ^ flip);
                }
            }
            EXPECT_EQ(fingerprint(cell), original);
        }
    }
}

// The fingerprint the scan and the text read again both take is the form the processor runs
// best, the same on every call.
TEST(Fingerprint, IsTheBestRunnableForm) {
    std::vector<std::uint8_t> bytes(1000);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    for (const std::size_t length :
         {std::size_t{0}, std::size_t{5}, std::size_t{64}, std::size_t{100}, std::size_t{1000}}) {
        const std::span<const std::uint8_t> cell(bytes.data(), length);
        EXPECT_EQ(journal::Fingerprint(cell),
                  journal::Fingerprint(journal::RunnableIsas().back(), cell))
            << length << " bytes";
    }
}

// What another program does to the journal after the scan.
enum class Change { Rewrite, Truncate, Append, None };

enum class Where { FirstBlock, MiddleBlock, LastBlock };

struct ChangeRow {
    const char* name;
    Change change;
    std::size_t windowBytes;
    // The block whose window the change hits, and whether at the window's first byte or its
    // last.
    Where where;
    bool windowEnd;

    friend void PrintTo(const ChangeRow& row, std::ostream* os) { *os << row.name; }
};

const std::vector<ChangeRow>& Changes() {
    static const std::vector<ChangeRow> rows = {
        {"RewrittenAtStartOfFirstWindow", Change::Rewrite, 7, Where::FirstBlock, false},
        {"RewrittenAtEndOfMiddleWindow", Change::Rewrite, 7, Where::MiddleBlock, true},
        {"RewrittenAtStartOfMiddleWindow", Change::Rewrite, 2, Where::MiddleBlock, false},
        {"RewrittenAtEndOfLastWindow", Change::Rewrite, 3, Where::LastBlock, true},
        {"RewrittenInTheOnlyWindow", Change::Rewrite, journal::kScanWindowBytes, Where::MiddleBlock,
         true},
        {"TruncatedInsideLastWindow", Change::Truncate, 7, Where::LastBlock, true},
        {"TruncatedAtStartOfMiddleWindow", Change::Truncate, 3, Where::MiddleBlock, false},
        {"TruncatedToNothing", Change::Truncate, 7, Where::FirstBlock, false},
        {"TruncatedInsideTheOnlyWindow", Change::Truncate, journal::kScanWindowBytes,
         Where::LastBlock, true},
        {"Appended", Change::Append, 7, Where::LastBlock, true},
        {"AppendedToTheOnlyWindow", Change::Append, journal::kScanWindowBytes, Where::LastBlock,
         true},
        {"Unchanged", Change::None, 7, Where::MiddleBlock, true},
    };
    return rows;
}

class ChangedJournalTest : public testing::TestWithParam<ChangeRow> {};

TEST_P(ChangedJournalTest, ReadsExactlyOrFailsOnce) {
    const ChangeRow& row = GetParam();
    const std::string bytes = LatinUnits("first line\r\n") + CyrillicUnit(0x10) +
                              CyrillicUnit(0x31) + LineFeedMarker() + LatinUnits("second line") +
                              ReturnMarker() + LatinUnits("third");
    const std::string expected = DecodeWhole(bytes).shown;
    ScannedJournal scanned = Scan(bytes, row.windowBytes, Keeping::OnDemand);
    const journal::TextStore& store = *scanned.text.store;
    const std::size_t size = expected.size();
    ASSERT_EQ(journal::WholeText(scanned.text), expected);
    ASSERT_EQ(scanned.checkpoints.size(), store.blockCount());

    const std::size_t count = store.blockCount();
    const std::size_t block = row.where == Where::FirstBlock    ? 0
                              : row.where == Where::MiddleBlock ? count / 2
                                                                : count - 1;
    const std::uint64_t at = scanned.checkpoints[block].at;
    const std::uint64_t base = at == 0 ? 0 : at - 1;
    const std::uint64_t length = std::min<std::uint64_t>(bytes.size() - base, scanned.windowBytes);
    const auto pos = static_cast<std::size_t>(row.windowEnd ? base + length - 1 : base);
    // Everything read once before the change, as the viewer would have: the scratch a read keeps
    // for the next then holds the journal's old bytes.
    journal::TextStore::Scratch scratch;
    std::string warm;
    ASSERT_TRUE(store.readBlocks(0, count, warm, scratch));
    journal::TextReader reader(scanned.text.store, 2);
    int failures = 0;
    reader.onFailure([&failures] { ++failures; });
    ASSERT_TRUE(reader.readBlocks(0, count, warm));
    journal::TextReader through(scanned.text.store);
    int throughFailures = 0;
    through.onFailure([&throughFailures] { ++throughFailures; });
    ASSERT_TRUE(through.readBlocks(0, count, warm));

    std::string& file = scanned.journal->bytes();
    switch (row.change) {
        case Change::Rewrite:
            file[pos] = static_cast<char>(file[pos] ^ 0x5A);
            break;
        case Change::Truncate:
            file.resize(pos);
            break;
        case Change::Append:
            file += LatinUnits("more");
            break;
        case Change::None:
            break;
    }

    const std::uint64_t begin = store.blockStart(block);
    const std::uint64_t end = store.blockStart(block + 1);
    std::string out = "before";
    if (row.change == Change::Rewrite || row.change == Change::Truncate) {
        EXPECT_FALSE(store.readBlocks(block, 1, out, scratch));
        EXPECT_FALSE(store.readBlocks(0, count, out, scratch));
        EXPECT_EQ(out, "before");

        EXPECT_EQ(reader.read(begin, end), std::string(end - begin, ' '));
        EXPECT_TRUE(reader.failed());
        EXPECT_EQ(failures, 1);
        // Once failed, everything reads blank, and the handler is not told again.
        EXPECT_EQ(reader.read(0, size), std::string(size, ' '));
        EXPECT_EQ(reader.at(begin), ' ');
        EXPECT_FALSE(reader.readBlocks(0, count, out));
        EXPECT_EQ(out, "before");
        EXPECT_EQ(failures, 1);

        // A reader that goes past its cache finds it too.
        EXPECT_FALSE(through.readBlocks(0, count, out));
        EXPECT_TRUE(through.failed());
        EXPECT_EQ(throughFailures, 1);
    } else {
        // What was appended lies past every window, and shows nowhere.
        EXPECT_TRUE(store.readBlocks(0, count, out, scratch));
        EXPECT_EQ(out, "before" + expected);
        EXPECT_EQ(reader.read(begin, end), expected.substr(begin, end - begin));
        EXPECT_EQ(reader.read(0, size), expected);
        EXPECT_FALSE(reader.failed());
        EXPECT_EQ(failures, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangedJournalTest, testing::ValuesIn(Changes()),
                         [](const testing::TestParamInfo<ChangeRow>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
