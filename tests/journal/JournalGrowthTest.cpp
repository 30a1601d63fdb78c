/*
 * Checks that a decoded text can be extended when its journal grows, and that other changes to the
 * journal are told apart from an append. The first test scans a prefix, then repeatedly lengthens
 * the journal's bytes and grows the latest text, comparing each result with a fresh decode of the
 * same prefix. The second scans a short journal, lets the row's function alter the bytes and
 * checks the status that comes back. In both, the bytes change before growth is asked for, and
 * both ways of keeping the text are covered.
 */
#include "journal/JournalGrowth.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ScannedJournal.h"
#include "TestSeed.h"
#include "TextChecks.h"

namespace {

using journal_test::DecodeWhole;
using journal_test::Keeping;
using journal_test::WholeDecode;

// Journal bytes of every kind the decoder meets, mostly in step, now and then out of it.
std::string RandomJournal(std::mt19937& random, std::size_t pieces) {
    std::string bytes;
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    for (std::size_t i = 0; i < pieces; ++i) {
        // Cases 0 to 5 come up once in ten each, and the default, a single Latin letter, four
        // times in ten.
        switch (pick(10)) {
            case 0:
                bytes += journal_test::LineFeedMarker();
                break;
            case 1:
                bytes += journal_test::ReturnMarker();
                break;
            case 2:
                // A lone CR or LF stored as a unit; two such pieces in a row can form a CR LF pair
                // that a cut may then split.
                bytes += journal_test::LatinUnits(pick(2) == 0 ? "\r" : "\n");
                break;
            case 3:
                // 0x10 to 0x4F, the low bytes that map to letters.
                bytes += journal_test::CyrillicUnit(static_cast<std::uint8_t>(0x10 + pick(0x40)));
                break;
            case 4:
                // Undecodable, reported.
                bytes += journal_test::CyrillicUnit(static_cast<std::uint8_t>(0x50 + pick(0x20)));
                break;
            case 5:
                // A single byte of any value, which can put the scan out of step with the units
                // after it.
                bytes += static_cast<char>(pick(256));
                break;
            default:
                bytes +=
                    journal_test::LatinUnits(std::string(1, static_cast<char>('a' + pick(26))));
                break;
        }
    }
    return bytes;
}

// Where the journal is cut into what is there at the open and the appends after it: some a byte
// apart, so that units, markers and CR LF pairs are split between two appends.
std::vector<std::size_t> RandomCuts(std::mt19937& random, std::size_t size) {
    std::vector<std::size_t> cuts;
    // The range starts at 1, so the first scan has at least one byte; `size` must not be 0, or the
    // bounds would be reversed.
    std::uniform_int_distribution<std::size_t> anywhere(1, size);
    for (int i = 0; i < 12; ++i) {
        const std::size_t cut = anywhere(random);
        cuts.push_back(cut);
        // The neighbour one byte on makes an append of a single byte. It is capped because a cut
        // at `size` has none.
        cuts.push_back(std::min(size, cut + 1));
    }
    // The full size is always the last cut, so the final growth reaches the end of the journal.
    cuts.push_back(size);
    std::ranges::sort(cuts);
    // Erasing duplicates relies on the sort, as std::unique drops just neighbouring equals. The
    // cuts then rise strictly, and each growth has at least one new byte.
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

// A journal opened when only its start was written, then grown append by append, gives at each
// step what a scan of all that is there then gives: text, lines, reports, and blocks that read
// back. The texts before each growth go on reading what they read.
TEST(GrowJournalText, GivesWhatAScanOfTheWholeGives) {
    const std::uint32_t seed = journal_test::TestSeed();
    SCOPED_TRACE(journal_test::SeedTrace(seed));
    std::mt19937 random(seed);
    for (int round = 0; round < 3; ++round) {
        const std::string full = RandomJournal(random, 400);
        const std::vector<std::size_t> cuts = RandomCuts(random, full.size());
        for (const std::size_t windowBytes :
             {std::size_t{2}, std::size_t{7}, std::size_t{64}, journal::kScanWindowBytes}) {
            for (const Keeping keeping : {Keeping::InMemory, Keeping::OnDemand}) {
                SCOPED_TRACE("round " + std::to_string(round) + ", window " +
                             std::to_string(windowBytes) + ", " +
                             journal_test::KeepingName(keeping));
                journal_test::ScannedJournal scanned =
                    journal_test::Scan(full.substr(0, cuts.front()), windowBytes, keeping);
                ASSERT_EQ(scanned.status, journal::JournalScan::Status::Scanned);
                // Starts with the first scan's reports and collects those of each growth, so that
                // together they can be held against one decode of the full journal.
                std::vector<std::string> messages = scanned.messages;
                // Each step's text is kept, both to grow the next from and to be read again at the
                // end.
                std::vector<journal::JournalText> texts{scanned.text};
                for (std::size_t i = 1; i < cuts.size(); ++i) {
                    SCOPED_TRACE("grown to " + std::to_string(cuts[i]) + " of " +
                                 std::to_string(full.size()));
                    // Replacing the bytes with a longer prefix stands for the append. It has to
                    // come before the growth call, which is given the new size.
                    scanned.journal->bytes() = full.substr(0, cuts[i]);
                    journal::Growth growth = journal::GrowJournalText(texts.back(), cuts[i]);
                    ASSERT_EQ(growth.status, journal::Growth::Status::Grown);
                    messages.insert(messages.end(), growth.reports.begin(), growth.reports.end());
                    const WholeDecode expected = DecodeWhole(full.substr(0, cuts[i]));
                    ASSERT_EQ(journal::WholeText(growth.text), expected.shown);
                    ASSERT_NO_FATAL_FAILURE(journal_test::ExpectLines(growth.text, expected.shown));
                    texts.push_back(std::move(growth.text));
                }
                const WholeDecode expected = DecodeWhole(full);
                // Compared once, after the last growth: a report lost, repeated or out of order at
                // any step shows up here.
                EXPECT_EQ(messages, expected.messages);
                ASSERT_NO_FATAL_FAILURE(
                    journal_test::ExpectBlocksCover(*texts.back().store, expected.shown));
                ASSERT_NO_FATAL_FAILURE(
                    journal_test::ExpectReaderReads(texts.back().store, expected.shown, 2));
                // Runs after all growths, when the journal already holds the full bytes, so a text
                // that a later growth disturbed, or that reads past its own end, is caught.
                for (std::size_t i = 0; i < texts.size(); ++i) {
                    ASSERT_EQ(journal::WholeText(texts[i]),
                              DecodeWhole(full.substr(0, cuts[i])).shown)
                        << "the text grown to " << cuts[i];
                }
            }
        }
    }
}

struct ChangeRow {
    const char* name;
    // What another program does to the scanned journal before the next look at it.
    void (*change)(std::string& bytes);
    // The expected answer. Rewritten covers a journal that got shorter as well as one whose
    // scanned bytes differ, even if it is now longer.
    journal::Growth::Status status;
};

// The journal scanned is 18 characters in 36 bytes. CutShort leaves 34, which the size alone gives
// away; CutAndWrittenLonger makes 36 characters in 72 bytes, so only the content can tell it from
// an append. The lambdas capture nothing, which lets them convert to the plain function pointer.
const ChangeRow kChanges[] = {
    {"AppendedTo", [](std::string& bytes) { bytes += journal_test::LatinUnits("more\r\n"); },
     journal::Growth::Status::Grown},
    {"NothingAppended", [](std::string&) {}, journal::Growth::Status::Grown},
    {"CutShort", [](std::string& bytes) { bytes.resize(bytes.size() - 2); },
     journal::Growth::Status::Rewritten},
    // As when a log is cut to nothing and written again past where it was.
    {"CutAndWrittenLonger",
     [](std::string& bytes) { bytes = journal_test::LatinUnits(std::string(bytes.size(), 'x')); },
     journal::Growth::Status::Rewritten},
    {"LastByteWrittenOverThenAppended",
     [](std::string& bytes) {
         // Changes the high byte of the last scanned unit, the very edge of what was read, and the
         // append that follows makes the journal longer than before.
         bytes.back() = '\x7f';
         bytes += journal_test::LatinUnits("more");
     },
     journal::Growth::Status::Rewritten},
};

class GrowChangedJournal : public testing::TestWithParam<ChangeRow> {};

TEST_P(GrowChangedJournal, TellsAnAppendFromARewrite) {
    for (const Keeping keeping : {Keeping::InMemory, Keeping::OnDemand}) {
        SCOPED_TRACE(journal_test::KeepingName(keeping));
        // Windows of 7 bytes split the 36 bytes into several, so a change at the end falls in a
        // different window from the start.
        journal_test::ScannedJournal scanned =
            journal_test::Scan(journal_test::LatinUnits("first line\r\nsecond"), 7, keeping);
        GetParam().change(scanned.journal->bytes());
        const std::string now = scanned.journal->bytes();
        const journal::Growth growth = journal::GrowJournalText(scanned.text, now.size());
        ASSERT_EQ(growth.status, GetParam().status);
        // Only a grown text is compared with a decode. With nothing appended that decode is the
        // one the scan already gave.
        if (growth.status == journal::Growth::Status::Grown) {
            EXPECT_EQ(journal::WholeText(growth.text), DecodeWhole(now).shown);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, GrowChangedJournal, testing::ValuesIn(kChanges),
                         [](const testing::TestParamInfo<ChangeRow>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
