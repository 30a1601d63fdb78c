#include "journal/MatchCount.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "PieceLayouts.h"
#include "ScannedJournal.h"
#include "TestSeed.h"
#include "journal/Cp1251.h"
#include "journal/JournalText.h"
#include "journal/TextSearch.h"

namespace {

using journal_test::Keeping;
using journal_test::kSmallLayouts;
using journal_test::LatinUnits;
using journal_test::LayoutName;
using journal_test::Scan;
using journal_test::ScannedJournal;

struct CountCase {
    const char* what;
    std::string text;
    std::string term;
    std::uint64_t position;
    std::uint64_t total;
    std::uint64_t before;
};

TEST(CountIgnoringCase, CountsAsEnterAndF3WouldMeetThem) {
    const CountCase cases[] = {
        {"letter case ignored", "Log log LOG", "log", 4, 3, 1},
        {"Cyrillic letter case ignored", "\xC6\xF3\xF0 \xE6\xD3\xD0", "\xE6\xF3\xF0", 4, 2, 1},
        {"overlapping occurrences count once", "aaaaa", "aa", 5, 2, 2},
        {"none", "abc", "x", 0, 0, 0},
        {"an empty term counts nothing", "abc", "", 3, 0, 0},
        {"a match at the position is not before it", "x ab ab", "ab", 2, 2, 0},
        {"across a line break", "end\r\nstart", "D\r\nS", 11, 1, 1},
        {"a term that overlaps itself goes on after its match", "abababab", "ABAB", 3, 2, 1},
        {"a shorter overlap", "ababa", "aba", 5, 1, 1},
        {"Cyrillic overlapping", "\xE0\xC0\xE0\xC0\xE0", "\xC0\xE0\xC0", 5, 1, 1},
        {"a term longer than the text", "ab", "abc", 2, 0, 0},
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (const Keeping keeping : {Keeping::InMemory, Keeping::OnDemand}) {
            // On demand, windows of three bytes give blocks of a letter or two, so that matches
            // cross the pieces' ends.
            const ScannedJournal scanned = Scan(LatinUnits(c.text), 3, keeping);
            journal::TextReader reader(scanned.text.store);
            for (const journal::SearchLayout& layout : kSmallLayouts) {
                SCOPED_TRACE(std::string(journal_test::KeepingName(keeping)) + ", " +
                             LayoutName(layout));
                const journal::MatchCount count =
                    journal::CountIgnoringCase(reader, c.term, c.position, {}, layout);
                EXPECT_TRUE(count.complete);
                EXPECT_EQ(count.total, c.total);
                EXPECT_EQ(count.before, c.before);
            }
        }
    }
}

// Texts of few letters, so that terms occur often, overlap, and cross pieces of every size on
// one to four threads.
TEST(CountIgnoringCase, AgreesWithACountOverTheWholeText) {
    const std::uint32_t seed = journal_test::TestSeed();
    SCOPED_TRACE(journal_test::SeedTrace(seed));
    std::mt19937 random(seed);
    for (int round = 0; round < 200; ++round) {
        std::string text(1 + random() % 300, 'a');
        for (char& c : text) {
            c = "abAB\r\n"[random() % 6];
        }
        std::string term(1 + random() % 4, 'a');
        for (char& c : term) {
            c = "abAB"[random() % 4];
        }
        const std::uint64_t position = random() % (text.size() + 1);
        const journal::SearchLayout layout{.pieceBlocks = 1 + random() % 3,
                                           .threads = static_cast<unsigned>(1 + random() % 4)};
        const ScannedJournal scanned = Scan(LatinUnits(text), 2 + random() % 5,
                                            round % 2 ? Keeping::InMemory : Keeping::OnDemand);
        const journal::MatchCount expected =
            journal_test::PlainCount(journal::WholeText(scanned.text), term, position);
        journal::TextReader reader(scanned.text.store);
        const journal::MatchCount count =
            journal::CountIgnoringCase(reader, term, position, {}, layout);
        ASSERT_TRUE(count.complete);
        ASSERT_EQ(count.total, expected.total)
            << "'" << text << "' for '" << term << "', " << LayoutName(layout);
        ASSERT_EQ(count.before, expected.before)
            << "'" << text << "' for '" << term << "' before " << position;
    }
}

// Texts of each kind with many blocks, where matches run across the blocks' seams.
struct SeamText {
    const char* name;
    journal::JournalText text;
};

std::vector<SeamText> SeamTexts(std::uint32_t seed) {
    std::mt19937 random(seed);
    const auto letters = [&](std::size_t n) {
        std::string run(n, 'a');
        for (char& c : run) {
            c = "aAbB\xE0\xC0"[random() % 6];
        }
        return run;
    };
    std::vector<SeamText> texts;
    // Kept in memory, whose blocks are 64 KiB: a stretch of random letters around each seam, in
    // a text that holds none of the terms elsewhere.
    constexpr std::size_t kBlock = journal::TextInMemory::kBlockBytes;
    std::string aroundSeams(4 * kBlock + 1000, 'x');
    for (std::size_t seam = kBlock; seam < aroundSeams.size(); seam += kBlock) {
        aroundSeams.replace(seam - 20, 40, letters(40));
    }
    texts.push_back(
        {"InMemory, letters at the seams", journal::JournalText::FromString(aroundSeams)});
    // Decoded on demand in windows of five bytes: blocks of two or three letters.
    texts.push_back(
        {"OnDemand, random letters", Scan(LatinUnits(letters(600)), 5, Keeping::OnDemand).text});
    // A run of a letter and a run of two letters by turns over many pieces, so that the chains
    // from a piece's start and from where the match before it ended need not meet again within
    // the piece.
    texts.push_back(
        {"OnDemand, one run", Scan(LatinUnits(std::string(301, 'a')), 7, Keeping::OnDemand).text});
    std::string turns = "x";
    while (turns.size() < 300) {
        turns += "aB";
    }
    texts.push_back(
        {"OnDemand, letters by turns", Scan(LatinUnits(turns), 7, Keeping::OnDemand).text});
    return texts;
}

// A piece's count goes on from where the last match of the pieces before it ended, which for a
// term that overlaps itself may lie inside the piece; a term that cannot overlap itself is
// there for the seams too.
TEST(CountIgnoringCase, MatchesAcrossTheSeamsOfPieces) {
    const std::uint32_t seed = journal_test::TestSeed();
    SCOPED_TRACE(journal_test::SeedTrace(seed));
    const char* const terms[] = {"a",
                                 "aa",
                                 "AAA",
                                 "aba",
                                 "abab",
                                 "aBaBa",
                                 "ab",
                                 "\xE0\xC0",
                                 "\xE0\xC0\xE0",
                                 "aab",
                                 "\xC0"
                                 "A\xE0"};
    for (const SeamText& kind : SeamTexts(seed)) {
        const std::string text = journal::WholeText(kind.text);
        ASSERT_GT(kind.text.store->blockCount(), 3u) << kind.name;
        journal::TextReader reader(kind.text.store);
        for (const journal::SearchLayout& layout : kSmallLayouts) {
            SCOPED_TRACE(std::string(kind.name) + ", " + LayoutName(layout));
            for (const std::string_view term : terms) {
                for (const std::uint64_t position :
                     {kind.text.store->blockStart(2) + 1, std::uint64_t{text.size() / 2}}) {
                    const journal::MatchCount expected =
                        journal_test::PlainCount(text, term, position);
                    const journal::MatchCount count =
                        journal::CountIgnoringCase(reader, term, position, {}, layout);
                    EXPECT_TRUE(count.complete);
                    ASSERT_EQ(count.total, expected.total) << "'" << term << "'";
                    ASSERT_EQ(count.before, expected.before)
                        << "'" << term << "' before " << position;
                }
            }
        }
        EXPECT_FALSE(reader.failed());
    }
}

// The count tells how far it has come after each piece, on the calling thread, and stops there
// when told to with what it counted so far; going on, it tells of the whole text last.
TEST(CountIgnoringCase, StopsWhenItsProgressSaysSo) {
    const std::thread::id caller = std::this_thread::get_id();
    const ScannedJournal scanned = Scan(LatinUnits(std::string(100, 'a')), 4, Keeping::OnDemand);
    const journal::TextStore& blocks = *scanned.text.store;
    ASSERT_GT(blocks.blockCount(), 3u);
    journal::TextReader reader(scanned.text.store);
    for (const unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const journal::SearchLayout layout{.pieceBlocks = 1, .threads = threads};
        for (const std::size_t stopAt : {std::size_t{1}, std::size_t{3}, ~std::size_t{0}}) {
            std::vector<std::uint64_t> told;
            bool elsewhere = false;
            const journal::MatchCount count = journal::CountIgnoringCase(
                reader, "a", 0,
                [&](std::uint64_t counted) {
                    elsewhere = elsewhere || std::this_thread::get_id() != caller;
                    told.push_back(counted);
                    return told.size() < stopAt;
                },
                layout);
            EXPECT_FALSE(elsewhere) << "progress told on another thread";
            if (stopAt <= blocks.blockCount()) {
                EXPECT_FALSE(count.complete);
                ASSERT_EQ(told.size(), stopAt);
                // Every byte is a match: as many as the pieces gone through hold.
                EXPECT_EQ(count.total, blocks.blockStart(stopAt));
            } else {
                EXPECT_TRUE(count.complete);
                ASSERT_EQ(told.size(), blocks.blockCount());
                EXPECT_EQ(count.total, 100u);
            }
            for (std::size_t i = 0; i < told.size(); ++i) {
                EXPECT_EQ(told[i], blocks.blockStart(i + 1)) << "piece " << i;
            }
        }
    }
    EXPECT_FALSE(reader.failed());
}

// A piece whose text is gone, whichever thread reads it, ends the count unfinished, and the
// counting reader says why.
TEST(CountIgnoringCase, AJournalChangedMeanwhileEndsTheCount) {
    const std::string bytes = LatinUnits(std::string(200, 'a'));
    for (const std::size_t changedAt : {std::size_t{8}, bytes.size() / 2, bytes.size() - 8}) {
        for (const unsigned threads : {1u, 2u, 4u}) {
            SCOPED_TRACE("changed at " + std::to_string(changedAt) + ", " +
                         std::to_string(threads) + " threads");
            ScannedJournal scanned = Scan(bytes, 3, Keeping::OnDemand);
            char& byte = scanned.journal->bytes()[changedAt];
            byte = static_cast<char>(byte ^ 0x5A);
            journal::TextReader reader(scanned.text.store);
            const journal::MatchCount count = journal::CountIgnoringCase(
                reader, "a", 0, {}, journal::SearchLayout{.pieceBlocks = 1, .threads = threads});
            EXPECT_FALSE(count.complete);
            EXPECT_TRUE(reader.failed());
        }
    }
}

}  // namespace
