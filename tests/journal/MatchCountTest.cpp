#include "journal/MatchCount.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "ScannedJournal.h"
#include "TestSeed.h"
#include "journal/Cp1251.h"

namespace {

using journal_test::Keeping;
using journal_test::LatinUnits;
using journal_test::Scan;
using journal_test::ScannedJournal;

// The count worked out over the whole text at once: both folded to one case, then searched
// from the end of each match.
journal::MatchCount Oracle(std::string_view text, std::string_view term, std::uint64_t position) {
    const auto fold = [](std::string_view bytes) {
        std::string folded(bytes);
        for (char& c : folded) {
            c = static_cast<char>(journal::Cp1251FoldCase(static_cast<std::uint8_t>(c)));
        }
        return folded;
    };
    const std::string haystack = fold(text);
    const std::string needle = fold(term);
    journal::MatchCount count;
    for (std::size_t at = haystack.find(needle); !needle.empty() && at != std::string::npos;
         at = haystack.find(needle, at + needle.size())) {
        ++count.total;
        count.before += at < position ? 1 : 0;
    }
    return count;
}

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
    };
    for (const CountCase& c : cases) {
        SCOPED_TRACE(c.what);
        for (const Keeping keeping : {Keeping::InMemory, Keeping::OnDemand}) {
            const ScannedJournal scanned = Scan(LatinUnits(c.text), 3, keeping);
            journal::TextReader reader(scanned.text.store);
            // Stretches of two bytes, so that matches cross their ends.
            const journal::MatchCount count =
                journal::CountIgnoringCase(reader, c.term, c.position, {}, 2);
            EXPECT_TRUE(count.complete);
            EXPECT_EQ(count.total, c.total);
            EXPECT_EQ(count.before, c.before);
        }
    }
}

// Texts of few letters, so that terms occur often, overlap, and cross stretches of every size.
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
        const std::uint64_t stretch = 1 + random() % 40;
        const ScannedJournal scanned = Scan(LatinUnits(text), 2 + random() % 5,
                                            round % 2 ? Keeping::InMemory : Keeping::OnDemand);
        const journal::MatchCount expected =
            Oracle(journal::WholeText(scanned.text), term, position);
        journal::TextReader reader(scanned.text.store);
        const journal::MatchCount count =
            journal::CountIgnoringCase(reader, term, position, {}, stretch);
        ASSERT_EQ(count.total, expected.total)
            << "'" << text << "' for '" << term << "', stretches of " << stretch;
        ASSERT_EQ(count.before, expected.before)
            << "'" << text << "' for '" << term << "' before " << position;
    }
}

TEST(CountIgnoringCase, StopsWhenItsProgressSaysSo) {
    const ScannedJournal scanned = Scan(LatinUnits(std::string(100, 'a')), 4, Keeping::OnDemand);
    journal::TextReader reader(scanned.text.store);
    std::vector<std::uint64_t> told;
    const journal::MatchCount count = journal::CountIgnoringCase(
        reader, "a", 0,
        [&told](std::uint64_t counted) {
            told.push_back(counted);
            return told.size() < 3;
        },
        10);
    EXPECT_FALSE(count.complete);
    EXPECT_EQ(told, (std::vector<std::uint64_t>{10, 20, 30}));
    EXPECT_EQ(count.total, 30u);
}

TEST(CountIgnoringCase, AJournalChangedMeanwhileEndsTheCount) {
    const std::string bytes = LatinUnits(std::string(200, 'a'));
    ScannedJournal scanned = Scan(bytes, 3, Keeping::OnDemand);
    char& byte = scanned.journal->bytes()[bytes.size() / 2];
    byte = static_cast<char>(byte ^ 0x5A);
    journal::TextReader reader(scanned.text.store);
    const journal::MatchCount count = journal::CountIgnoringCase(reader, "a", 0, {}, 16);
    EXPECT_FALSE(count.complete);
    EXPECT_TRUE(reader.failed());
}

}  // namespace
