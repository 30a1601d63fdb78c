#include "journal/TextSearch.h"

#include <gtest/gtest.h>

#include <ostream>

#include <random>
#include <string>

#include "TestSeed.h"
#include "journal/Cp1251.h"
#include "journal/Isa.h"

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
    for (const journal::Isa isa : journal::RunnableIsas()) {
        EXPECT_EQ(journal::FindIgnoringCase(isa, c.text, c.term, c.start), c.expected)
            << journal::IsaName(isa);
    }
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

// Checks every form against the plain loop, from every start.
void ExpectAllFormsAgreeFromEveryStart(const std::string& text, const std::string& term) {
    for (std::size_t start = 0; start <= text.size() + 1; ++start) {
        const std::int64_t expected = ReferenceFind(text, term, start);
        for (const journal::Isa isa : journal::RunnableIsas()) {
            ASSERT_EQ(journal::FindIgnoringCase(isa, text, term, start), expected)
                << journal::IsaName(isa) << ", " << text.size() << "-byte text, " << term.size()
                << "-byte term, start " << start;
        }
    }
}

TEST(FindIgnoringCase, AgreesWithPlainLoopOnRandomTexts) {
    const std::uint32_t seed = journal_test::TestSeed();
    SCOPED_TRACE(journal_test::SeedTrace(seed));
    std::mt19937 random(seed);
    // A small alphabet with both cases of Latin and Cyrillic letters, the irregular pairs among
    // them, makes matches common.
    const std::string alphabet = "aAbB\xE0\xC0\xB8\xA8\x80\x90\xA1\xA2 \r\n";
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    for (int round = 0; round < 2000; ++round) {
        std::string text(random() % (round % 10 == 0 ? 300 : 64), ' ');
        for (char& c : text) c = alphabet[pick(random)];
        std::string term(1 + random() % 4, ' ');
        for (char& c : term) c = alphabet[pick(random)];
        const std::size_t start = random() % (text.size() + 2);
        const std::int64_t expected = ReferenceFind(text, term, start);
        for (const journal::Isa isa : journal::RunnableIsas()) {
            ASSERT_EQ(journal::FindIgnoringCase(isa, text, term, start), expected)
                << journal::IsaName(isa) << ": text '" << text << "' term '" << term << "' start "
                << start;
        }
    }
}

// Terms of every length up to past a vector's width, planted at the very start and the very end
// of texts around vector sizes, in the other case, with near misses before them.
TEST(FindIgnoringCase, TermsOfEveryLengthAtTheEdges) {
    const std::uint32_t seed = journal_test::TestSeed();
    SCOPED_TRACE(journal_test::SeedTrace(seed));
    std::mt19937 random(seed);
    const std::string letters = "abcdefgh\xE0\xE1\xE2\xE3\xB8\x90\xA2";
    std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
    for (std::size_t m = 1; m <= 40; ++m) {
        std::string term(m, ' ');
        for (char& c : term) c = letters[pick(random)];
        std::string upper;
        for (const char c : term) {
            // The capital of each small letter: the byte whose fold it is.
            char capital = c;
            for (unsigned b = 0; b < 256; ++b) {
                if (b != static_cast<std::uint8_t>(c) &&
                    journal::Cp1251FoldCase(static_cast<std::uint8_t>(b)) ==
                        static_cast<std::uint8_t>(c)) {
                    capital = static_cast<char>(b);
                }
            }
            upper += capital;
        }
        for (const std::size_t size : {m, m + 1, std::size_t{31}, std::size_t{32}, std::size_t{33},
                                       std::size_t{64}, std::size_t{65}, std::size_t{97}}) {
            if (size < m) {
                continue;
            }
            SCOPED_TRACE("term length " + std::to_string(m) + ", text size " +
                         std::to_string(size));
            // The term less its last byte everywhere: first and last bytes line up often
            // without a match.
            std::string text(size, 'z');
            for (std::size_t i = 0; i < size; ++i) {
                text[i] = i % m + 1 < m ? term[i % m] : 'z';
            }
            ExpectAllFormsAgreeFromEveryStart(text, term);
            std::string atStart = text;
            atStart.replace(0, m, upper);
            ExpectAllFormsAgreeFromEveryStart(atStart, term);
            std::string atEnd = text;
            atEnd.replace(size - m, m, upper);
            ExpectAllFormsAgreeFromEveryStart(atEnd, term);
        }
    }
}

std::int64_t ReferenceFindLast(const std::string& text, const std::string& term, std::size_t end) {
    std::int64_t last = -1;
    for (std::size_t start = 0;; ++start) {
        const std::int64_t found = ReferenceFind(text, term, start);
        if (found < 0 || static_cast<std::size_t>(found) + term.size() > end) return last;
        last = found;
        start = static_cast<std::size_t>(found);
    }
}

TEST(FindLastIgnoringCase, Table) {
    struct Row {
        const char* text;
        const char* term;
        std::size_t end;
        std::int64_t expected;
    };
    for (const Row& row : {Row{"abc abc", "ABC", 7, 4}, Row{"abc abc", "abc", 6, 0},
                           Row{"abc abc", "abc", 3, 0}, Row{"abc abc", "abc", 2, -1},
                           Row{"aaa", "aa", 3, 1}, Row{"abc", "", 3, -1}, Row{"abc", "abcd", 3, -1},
                           Row{"abc", "c", 100, 2}, Row{"\xC6\xF3\xF0", "\xE6\xD3\xD0", 3, 0}}) {
        EXPECT_EQ(journal::FindLastIgnoringCase(row.text, row.term, row.end), row.expected)
            << row.text << " / " << row.term << " / " << row.end;
    }
}

TEST(FindLastIgnoringCase, AgreesWithPlainLoopOnRandomTexts) {
    const std::uint32_t seed = journal_test::TestSeed();
    SCOPED_TRACE(journal_test::SeedTrace(seed));
    std::mt19937 random(seed);
    const std::string alphabet = "aAbB\xE0\xC0\xB8\xA8 \r\n";
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    for (int round = 0; round < 2000; ++round) {
        std::string text(random() % 64, ' ');
        for (char& c : text) c = alphabet[pick(random)];
        std::string term(1 + random() % 3, ' ');
        for (char& c : term) c = alphabet[pick(random)];
        const std::size_t end = random() % (text.size() + 2);
        ASSERT_EQ(journal::FindLastIgnoringCase(text, term, end),
                  ReferenceFindLast(text, term, end))
            << "text '" << text << "' term '" << term << "' end " << end;
    }
}

}  // namespace
