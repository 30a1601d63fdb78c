#include "journal/TextSearch.h"

#include <gtest/gtest.h>

#include <ostream>

#include <random>
#include <string>

#include "journal/Cp1251.h"

namespace {

struct SearchCase {
    const char* name;
    std::string text;
    std::string term;
    std::size_t start;
    std::int64_t expected;

    // Names the row in test listings instead of dumping its bytes.
    friend void PrintTo(const SearchCase& row, std::ostream* os) { *os << row.name; }
};

const std::vector<SearchCase>& SearchCases() {
    static const std::vector<SearchCase> cases = {
        {"FirstOccurrence", "one two one", "one", 0, 0},
        {"FromStart", "one two one", "one", 1, 8},
        {"CaseIgnored", "xx abc", "ABC", 0, 3},
        {"CyrillicCaseIgnored", "\xE6\xF3\xF0\xED\xE0\xEB", "\xC6\xD3\xD0\xCD\xC0\xCB", 0, 0},
        {"YoMatchesCapitalYo", "\xA8\xEB\xEA\xE0", "\xB8\xCB", 0, 0},
        {"NoMatch", "abcdef", "xyz", 0, -1},
        {"EmptyTerm", "abc", "", 0, -1},
        {"StartAtEnd", "abc", "c", 3, -1},
        {"StartPastEnd", "abc", "c", 7, -1},
        {"TermLongerThanRest", "abcab", "abc", 3, -1},
        {"MatchAtVeryEnd", "xxxxxxxxxxabc", "abc", 0, 10},
        {"OverlapNotFoundFromAfterMatch", "aaa", "aa", 2, -1},
        {"SingleByteEitherCase", "xxAxa", "a", 0, 2},
        {"SingleByteFromStart", "xxAxa", "a", 3, 4},
        {"SingleCyrillicEitherCase", "\xE0\xC0", "\xC0", 0, 0},
        {"RepeatedLettersInTerm", "abababac", "abac", 0, 4},
        {"AcrossLineBreak", "end\r\nstart", "d\r\ns", 0, 2},
        {"NonLettersExact", "a-b_c", "B_C", 0, 2},
    };
    return cases;
}

class FindIgnoringCaseTest : public testing::TestWithParam<SearchCase> {};

TEST_P(FindIgnoringCaseTest, Finds) {
    const SearchCase& c = GetParam();
    EXPECT_EQ(journal::FindIgnoringCase(c.text, c.term, c.start), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FindIgnoringCaseTest, testing::ValuesIn(SearchCases()),
                         [](const testing::TestParamInfo<SearchCase>& row) {
                             return std::string(row.param.name);
                         });

std::int64_t ReferenceFind(const std::string& text, const std::string& term, std::size_t start) {
    if (term.empty()) return -1;
    for (std::size_t pos = start; pos + term.size() <= text.size(); ++pos) {
        bool same = true;
        for (std::size_t i = 0; i < term.size() && same; ++i) {
            same = journal::Cp1251FoldCase(static_cast<std::uint8_t>(text[pos + i])) ==
                   journal::Cp1251FoldCase(static_cast<std::uint8_t>(term[i]));
        }
        if (same) return static_cast<std::int64_t>(pos);
    }
    return -1;
}

TEST(FindIgnoringCase, AgreesWithPlainLoopOnRandomTexts) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // A small alphabet with both cases of Latin and Cyrillic letters makes matches common.
    const std::string alphabet = "aAbB\xE0\xC0\xB8\xA8 \r\n";
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    for (int round = 0; round < 2000; ++round) {
        std::string text(random() % 64, ' ');
        for (char& c : text) c = alphabet[pick(random)];
        std::string term(1 + random() % 4, ' ');
        for (char& c : term) c = alphabet[pick(random)];
        const std::size_t start = random() % (text.size() + 2);
        ASSERT_EQ(journal::FindIgnoringCase(text, term, start), ReferenceFind(text, term, start))
            << "text '" << text << "' term '" << term << "' start " << start;
    }
}

}  // namespace
