/*
 * Tests the case-ignoring search of CP1251 text, forwards and backwards, over plain strings and
 * through a TextReader that reads a store block by block. String searches are compared with tables
 * and with the byte loops ReferenceFind and ReferenceFindLast; searches through a reader are then
 * compared with string searches over the whole text, so the later tests rest on the earlier ones.
 * Journals are built as bytes and scanned with windows of a few bytes to get many blocks, and a
 * SearchLayout sets how many blocks make a piece and how many threads read them. Through a reader,
 * -1 means either no match or text that could not be read, which is why those tests look at
 * failed() too.
 */
#include "journal/TextSearch.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "PieceLayouts.h"
#include "ScannedJournal.h"
#include "TestSeed.h"
#include "journal/Cp1251.h"
#include "journal/Isa.h"

namespace {

struct SearchCase {
    const char* name;
    std::string text;
    std::string term;
    // May lie at or past the end of the text, where nothing is found: start 7 in a text of 3 bytes
    // gives -1.
    std::size_t start;
    // Counted from the beginning of the text, not from `start`: "one" in "one two one" from 1 is
    // at 8. It is -1 when there is no match.
    std::int64_t expected;

    // Names the row in test listings instead of dumping its bytes.
    friend void PrintTo(const SearchCase& row, std::ostream* os) { *os << row.name; }
};

// The table is a local static, built on the first call, so it is ready whenever the test
// registration below asks for it, whatever the order in which globals are initialized.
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

// Runs each row through the overload that takes no instruction set and then through each one this
// machine can run, so a fault in one vector form is reported under that form's name.
TEST_P(FindIgnoringCaseTest, Finds) {
    const SearchCase& c = GetParam();
    EXPECT_EQ(journal::FindIgnoringCase(c.text, c.term, c.start), c.expected);
    for (const journal::Isa isa : journal::RunnableIsas()) {
        EXPECT_EQ(journal::FindIgnoringCase(isa, c.text, c.term, c.start), c.expected)
            << journal::IsaName(isa);
    }
}

// The row's name becomes part of the test's name, so names in the table must be unique and made of
// letters and digits only, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Cases, FindIgnoringCaseTest, testing::ValuesIn(SearchCases()),
                         [](const testing::TestParamInfo<SearchCase>& row) {
                             return std::string(row.param.name);
                         });

// The plain search the fast forms are measured against: it tries each position from `start` in
// turn and compares folded bytes, so the first position that fits is the leftmost match.
std::int64_t ReferenceFind(const std::string& text, const std::string& term, std::size_t start) {
    // Without this an empty term would match at `start`, as the comparison below would have no
    // byte to reject; the searches are expected to give -1.
    if (term.empty()) return -1;
    // The sum stands on the left because `text.size() - term.size()` would wrap for a term longer
    // than the text. A start past the end makes the condition false at once: 7 + 1 <= 3 fails and
    // the result is -1.
    for (std::size_t pos = start; pos + term.size() <= text.size(); ++pos) {
        bool same = true;
        for (std::size_t i = 0; i < term.size() && same; ++i) {
            // Both sides are folded, so neither the text nor the term has to be in a particular
            // case. The casts matter where char is signed: a Cyrillic byte such as 0xE0 would
            // otherwise be negative.
            same = journal::Cp1251FoldCase(static_cast<std::uint8_t>(text[pos + i])) ==
                   journal::Cp1251FoldCase(static_cast<std::uint8_t>(term[i]));
        }
        if (same) return static_cast<std::int64_t>(pos);
    }
    return -1;
}

// Checks every form against the plain loop, from every start.
void ExpectAllFormsAgreeFromEveryStart(const std::string& text, const std::string& term) {
    // Goes one past the end of the text on purpose, to cover a start with no bytes left and a
    // start outside the text.
    for (std::size_t start = 0; start <= text.size() + 1; ++start) {
        const std::int64_t expected = ReferenceFind(text, term, start);
        for (const journal::Isa isa : journal::RunnableIsas()) {
            // A fatal failure leaves only this helper, not the test that called it, so a caller's
            // loop goes on to its next text.
            ASSERT_EQ(journal::FindIgnoringCase(isa, text, term, start), expected)
                << journal::IsaName(isa) << ", " << text.size() << "-byte text, " << term.size()
                << "-byte term, start " << start;
        }
    }
}

TEST(FindIgnoringCase, AgreesWithPlainLoopOnRandomTexts) {
    const std::uint32_t seed = journal_test::TestSeed();
    // Names the seed in the message of a failure below, so that the same texts and terms can be
    // drawn again.
    SCOPED_TRACE(journal_test::SeedTrace(seed));
    std::mt19937 random(seed);
    // A small alphabet with both cases of Latin and Cyrillic letters, the irregular pairs among
    // them, makes matches common.
    const std::string alphabet = "aAbB\xE0\xC0\xB8\xA8\x80\x90\xA1\xA2 \r\n";
    // Both bounds are inclusive, hence the size less one.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    for (int round = 0; round < 2000; ++round) {
        // Lengths run from 0 to 63, and in each tenth round from 0 to 299, so that empty texts,
        // texts shorter than a vector and texts of many vectors all come up.
        std::string text(random() % (round % 10 == 0 ? 300 : 64), ' ');
        for (char& c : text) c = alphabet[pick(random)];
        // One to four bytes: never empty, and short enough that random texts over this alphabet
        // often contain the term.
        std::string term(1 + random() % 4, ' ');
        for (char& c : term) c = alphabet[pick(random)];
        // Ranges from 0 to one past the end of the text, both included.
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
    // Small letters only, since the loop below looks for a byte that folds to each of them. There
    // is no 'z' among them, which the filler text relies on.
    const std::string letters = "abcdefgh\xE0\xE1\xE2\xE3\xB8\x90\xA2";
    std::uniform_int_distribution<std::size_t> pick(0, letters.size() - 1);
    for (std::size_t m = 1; m <= 40; ++m) {
        std::string term(m, ' ');
        for (char& c : term) c = letters[pick(random)];
        std::string upper;
        for (const char c : term) {
            // The capital of each small letter: the byte whose fold it is.
            char capital = c;
            // The capital is looked up through the fold because no fixed distance gives it: 'A' is
            // 0x20 below 'a', while 0xA8 is only 0x10 below 0xB8. A byte with no partner would
            // stay as it is.
            for (unsigned b = 0; b < 256; ++b) {
                if (b != static_cast<std::uint8_t>(c) &&
                    journal::Cp1251FoldCase(static_cast<std::uint8_t>(b)) ==
                        static_cast<std::uint8_t>(c)) {
                    capital = static_cast<char>(b);
                }
            }
            upper += capital;
        }
        // A text of exactly the term's length leaves one possible position, and one byte more
        // leaves two. The fixed sizes sit at or next to multiples of 32, where a loop over whole
        // vectors hands over to its tail.
        for (const std::size_t size : {m, m + 1, std::size_t{31}, std::size_t{32}, std::size_t{33},
                                       std::size_t{64}, std::size_t{65}, std::size_t{97}}) {
            // The fixed sizes can be shorter than the term: at m = 40 the sizes 31, 32 and 33 are
            // skipped. Past this point `size - m` cannot wrap.
            if (size < m) {
                continue;
            }
            SCOPED_TRACE("term length " + std::to_string(m) + ", text size " +
                         std::to_string(size));
            // The term less its last byte everywhere: first and last bytes line up often
            // without a match.
            std::string text(size, 'z');
            // For the term "abc" this gives "abzabzab...". Any m bytes in a row include one of the
            // 'z' places, and no term holds a 'z', so this text has no match from any start. For a
            // term of one byte the text is all 'z'.
            for (std::size_t i = 0; i < size; ++i) {
                text[i] = i % m + 1 < m ? term[i % m] : 'z';
            }
            // The text without a planted term comes first: each start must give -1, however often
            // the near misses pass a first check.
            ExpectAllFormsAgreeFromEveryStart(text, term);
            std::string atStart = text;
            // The capitals replace as many bytes as they are, so the size under test stays the
            // same. The match begins on the first byte of the text and can be found from start 0.
            atStart.replace(0, m, upper);
            ExpectAllFormsAgreeFromEveryStart(atStart, term);
            std::string atEnd = text;
            // Here the match ends on the last byte of the text, so a form that stops while a whole
            // vector still fits, and leaves the rest unchecked, would miss it.
            atEnd.replace(size - m, m, upper);
            ExpectAllFormsAgreeFromEveryStart(atEnd, term);
        }
    }
}

// Finds the last match that lies wholly before `end` by walking all matches from the left. `end`
// bounds where a match ends, not where it starts, and may be past the end of the text.
std::int64_t ReferenceFindLast(const std::string& text, const std::string& term, std::size_t end) {
    std::int64_t last = -1;
    for (std::size_t start = 0;; ++start) {
        const std::int64_t found = ReferenceFind(text, term, start);
        // All matches have the term's length, so once one ends past `end` all later ones do too,
        // and the walk can stop. An empty term also ends here, since ReferenceFind gives -1 for
        // it.
        if (found < 0 || static_cast<std::size_t>(found) + term.size() > end) return last;
        last = found;
        // With the loop's increment the next search starts one byte after this match, not after
        // its end, so overlapping matches count: "aa" in "aaa" is found at 0, then at 1, and the
        // result for end 3 is 1.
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
    // The rows for "abc abc" move `end` down: at 7 the match at 4 just fits, at 6 it is cut and
    // the one at 0 wins, at 3 that one still fits exactly, and at 2 nothing does.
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
        // Includes 0, before which nothing fits, and one past the end of the text, which must act
        // like the end itself.
        const std::size_t end = random() % (text.size() + 2);
        ASSERT_EQ(journal::FindLastIgnoringCase(text, term, end),
                  ReferenceFindLast(text, term, end))
            << "text '" << text << "' term '" << term << "' end " << end;
    }
}

// Searches through a reader, a stretch of blocks at a time, against the same searches over the
// whole text. Windows of a few bytes make a block a character or two, so that a journal of a few
// hundred units has several stretches.

using journal_test::CyrillicUnit;
using journal_test::DecodeWhole;
using journal_test::Keeping;
using journal_test::kSmallLayouts;
using journal_test::LatinUnits;
using journal_test::LayoutName;
using journal_test::Scan;
using journal_test::ScannedJournal;

// `text` with each letter in its other case; other bytes as they are.
std::string OtherCase(std::string_view text) {
    // Works on a copy of the same length, so positions in the text hold for the result as well. A
    // term passed through here differs from the text in each letter, and only a search that folds
    // case can find it.
    std::string swapped(text);
    for (char& c : swapped) {
        const auto byte = static_cast<std::uint8_t>(c);
        // Looks for a different byte with the same fold. A space, a line break or another byte
        // without such a partner runs through the loop unchanged.
        for (unsigned b = 0; b < 256; ++b) {
            if (b != byte && journal::Cp1251FoldCase(static_cast<std::uint8_t>(b)) ==
                                 journal::Cp1251FoldCase(byte)) {
                c = static_cast<char>(b);
                break;
            }
        }
    }
    return swapped;
}

// Words of three letters counting up, Latin and Cyrillic by turns, between spaces, stored
// CR LFs and line markers: any seven bytes of its text occur once, so that a term taken from
// across a stretch boundary is found there and nowhere before.
std::string CountingJournal(unsigned words) {
    std::string bytes;
    for (unsigned word = 0; word < words; ++word) {
        // The word's number written in base 20, highest digit first: word 26 has the digits 0, 1,
        // 6 and becomes "aBg". Numbers repeat only from 8000 words on, far above what the tests
        // ask for.
        for (const unsigned digit : {word / 400 % 20, word / 20 % 20, word % 20}) {
            if (word % 2 == 0) {
                bytes +=
                    LatinUnits(std::string(1, static_cast<char>((digit % 2 ? 'A' : 'a') + digit)));
            } else {
                // Digits 0 to 19 give low bytes from 0x11 to 0x42, all inside the range
                // CyrillicUnit has letters for. Adding 0x20 to each third digit turns a capital
                // into a small letter, so Cyrillic words mix cases as the Latin ones do.
                bytes += CyrillicUnit(
                    static_cast<std::uint8_t>(0x10 + digit + (digit % 3 == 0 ? 0x20 : 0)));
            }
        }
        // Word 6 is followed by a line feed marker, word 4 by a stored CR LF and word 0 by a
        // space. Where both conditions hold, as for word 34, the marker wins.
        bytes += word % 7 == 6   ? journal_test::LineFeedMarker()
                 : word % 5 == 4 ? LatinUnits("\r\n")
                                 : LatinUnits(" ");
    }
    return bytes;
}

// Every 64th block from where a search starts lies between two of its pieces, whatever the
// default piece is of up to 64 blocks that divides it.
constexpr std::size_t kStretchBlocks = 64;

// Places terms at and across the block boundaries where one stretch of a search could meet the
// next, for several term lengths and starting blocks, and searches for them in both directions.
TEST(FindThroughReader, TermsAcrossStretchBoundaries) {
    const std::string bytes = CountingJournal(120);
    const std::string text = DecodeWhole(bytes).shown;
    for (const std::size_t windowBytes : {std::size_t{2}, std::size_t{7}}) {
        // Where stretches meet depends on the blocks, which the on-demand scan has.
        const ScannedJournal onDemand = Scan(bytes, windowBytes, Keeping::OnDemand);
        const journal::TextStore& blocks = *onDemand.text.store;
        const std::size_t count = blocks.blockCount();
        // Makes sure that at least two boundaries fall inside the text; with fewer blocks the
        // loops below could pass while checking little.
        ASSERT_GT(count, 2 * kStretchBlocks);
        for (const Keeping keeping : {Keeping::InMemory, Keeping::OnDemand}) {
            SCOPED_TRACE("window " + std::to_string(windowBytes) + ", " +
                         journal_test::KeepingName(keeping));
            const ScannedJournal scanned = Scan(bytes, windowBytes, keeping);
            // Positions are taken from the on-demand blocks but used on this store too, which is
            // valid only while both hold the very same text.
            ASSERT_EQ(journal::WholeText(scanned.text), text);
            journal::TextReader reader(scanned.text.store, 2);
            // Longer terms than a stretch too.
            for (const std::size_t m : std::initializer_list<std::size_t>{1, 2, 3, 7, 70, 150}) {
                // How far the term starts before the boundary: at it, or across it.
                const std::size_t ahead[] = {0, 1, m / 2, m - 1};
                // Forwards, stretches start at the start's block.
                for (const std::size_t firstBlock :
                     {std::size_t{0}, std::size_t{1}, std::size_t{37}}) {
                    // The search starts inside its first block where the block has more than one
                    // byte. In a block of one byte the step would lead into the next block and
                    // shift the boundaries counted from `firstBlock`.
                    const std::uint64_t blockLength =
                        blocks.blockStart(firstBlock + 1) - blocks.blockStart(firstBlock);
                    const std::uint64_t start =
                        blocks.blockStart(firstBlock) + (blockLength > 1 ? 1 : 0);
                    // Counts boundaries from the block the search starts in, not from the start of
                    // the text: from block 37 they are at 101, 165 and so on.
                    for (std::size_t b = firstBlock + kStretchBlocks; b < count;
                         b += kStretchBlocks) {
                        const std::uint64_t boundary = blocks.blockStart(b);
                        for (const std::size_t before : ahead) {
                            // Skips offsets that would not touch the boundary, such as 1 for a
                            // term of one byte, and terms outside the searched range. The test
                            // against `boundary` has to come before the subtractions, which are
                            // unsigned and would wrap.
                            if (before >= m || before > boundary || boundary - before < start ||
                                boundary - before + m > text.size()) {
                                continue;
                            }
                            const std::uint64_t at = boundary - before;
                            const std::string term = OtherCase(text.substr(at, m));
                            // The expected place comes from a search of the whole text, since a
                            // short term may well occur before the boundary it was taken from.
                            const std::int64_t expected =
                                journal::FindIgnoringCase(text, term, start);
                            // From seven bytes on a term occurs once in this text, so the match
                            // must be the planted one. This proves that the case really crosses
                            // the boundary and is not settled by an earlier match.
                            if (m >= 7) {
                                ASSERT_EQ(expected, static_cast<std::int64_t>(at));
                            }
                            ASSERT_EQ(journal::FindIgnoringCase(reader, term, start), expected)
                                << m << "-byte term at " << at << " from " << start;
                        }
                    }
                }
                // Backwards, they end at the block after the one the end falls in.
                for (const std::size_t lastBlock : {count - 1, count - 2, count - 30}) {
                    // One byte into the block, so that this block still belongs to the range and
                    // the first stretch going backwards ends after it.
                    const std::uint64_t end = blocks.blockStart(lastBlock) + 1;
                    // Keeps `after - kStretchBlocks` at 1 or more. With 149 as the last block,
                    // `after` goes 150, 86, 22: boundaries at blocks 86 and 22 are tried and the
                    // loop ends.
                    for (std::size_t after = lastBlock + 1; after > kStretchBlocks;
                         after -= kStretchBlocks) {
                        const std::uint64_t boundary = blocks.blockStart(after - kStretchBlocks);
                        for (const std::size_t before : ahead) {
                            // For the backward search the upper limit is `end`, not the text's
                            // size: a term that reaches past it may not be reported.
                            if (before >= m || before > boundary || boundary - before + m > end) {
                                continue;
                            }
                            const std::uint64_t at = boundary - before;
                            const std::string term = OtherCase(text.substr(at, m));
                            const std::int64_t expected =
                                journal::FindLastIgnoringCase(text, term, end);
                            if (m >= 7) {
                                ASSERT_EQ(expected, static_cast<std::int64_t>(at));
                            }
                            ASSERT_EQ(journal::FindLastIgnoringCase(reader, term, end), expected)
                                << m << "-byte term at " << at << " before " << end;
                        }
                    }
                }
            }
            // A failed read also gives -1, so this rules out that an expected -1 was met by a
            // reader that had lost its text.
            EXPECT_FALSE(reader.failed());
        }
    }
}

TEST(FindThroughReader, AgreesWithWholeTextOnRandomJournals) {
    const std::uint32_t seed = journal_test::TestSeed();
    SCOPED_TRACE(journal_test::SeedTrace(seed));
    std::mt19937 random(seed);
    // Few letters, in both cases, so that matches are common; breaks stored and marked; an
    // undecodable letter; a byte the scan steps over.
    const std::vector<std::string> pieces = {LatinUnits("a"),
                                             LatinUnits("A"),
                                             LatinUnits("b"),
                                             LatinUnits("B"),
                                             LatinUnits("\xB8"),
                                             LatinUnits("\xA8"),
                                             CyrillicUnit(0x30),
                                             CyrillicUnit(0x10),
                                             CyrillicUnit(0x01),
                                             LatinUnits("\r"),
                                             LatinUnits("\n"),
                                             journal_test::LineFeedMarker(),
                                             journal_test::ReturnMarker(),
                                             std::string("\x07")};
    const std::string letters = "aAbB\xB8\xA8\xE0\xC0?\r\n";
    const std::size_t windowSizes[] = {2, 3, 5, 8, 64};
    for (int round = 0; round < 40; ++round) {
        std::string bytes;
        // Between 0 and 499 pieces, so an empty journal is possible and the code below must not
        // assume that the text has any bytes.
        for (std::size_t n = random() % 500; n > 0; --n) {
            bytes += pieces[random() % pieces.size()];
        }
        const std::size_t windowBytes = windowSizes[random() % std::size(windowSizes)];
        const std::string text = DecodeWhole(bytes).shown;
        for (const Keeping keeping : {Keeping::InMemory, Keeping::OnDemand}) {
            const ScannedJournal scanned = Scan(bytes, windowBytes, keeping);
            // Keeps two to four blocks, far fewer than most of these texts have, so that blocks
            // are dropped and read again between searches.
            journal::TextReader reader(scanned.text.store, 2 + random() % 3);
            // Every other round in pieces of a few blocks on a few threads, so that matches
            // in later pieces are found ahead of the one that wins.
            const journal::SearchLayout layout =
                round % 2 == 0
                    ? journal::SearchLayout{}
                    : journal::SearchLayout{.pieceBlocks = 1 + random() % 3,
                                            .threads = static_cast<unsigned>(1 + random() % 4)};
            for (int search = 0; search < 20; ++search) {
                std::string term;
                // The test for an empty text must stay first, as `random() % text.size()` would
                // divide by zero. Half of the other terms are cut from the text, which makes sure
                // of a match somewhere in it.
                if (!text.empty() && random() % 2 == 0) {
                    const std::size_t at = random() % text.size();
                    // At least 1, because `at` is below the text's size, so the remainder taken
                    // below is defined. The limit of 100 allows terms that span many blocks and
                    // several small pieces.
                    const std::size_t most =
                        std::min<std::size_t>(text.size() - at, random() % 2 == 0 ? 4 : 100);
                    term = text.substr(at, 1 + random() % most);
                    if (random() % 2 == 0) {
                        term = OtherCase(term);
                    }
                } else {
                    // Terms made up of one to four letters may or may not occur, which covers
                    // searches that run through the whole range without a match.
                    for (std::size_t n = 1 + random() % 4; n > 0; --n) {
                        term += letters[random() % letters.size()];
                    }
                }
                // Start and end are drawn separately, because each belongs to its own search: the
                // forward one has no end and the backward one no start.
                const std::size_t start = random() % (text.size() + 2);
                const std::size_t end = random() % (text.size() + 2);
                ASSERT_EQ(journal::FindIgnoringCase(reader, term, start, {}, layout),
                          journal::FindIgnoringCase(text, term, start))
                    << "round " << round << ", " << journal_test::KeepingName(keeping)
                    << ", window " << windowBytes << ", " << term.size() << "-byte term from "
                    << start;
                ASSERT_EQ(journal::FindLastIgnoringCase(reader, term, end, {}, layout),
                          journal::FindLastIgnoringCase(text, term, end))
                    << "round " << round << ", " << journal_test::KeepingName(keeping)
                    << ", window " << windowBytes << ", " << term.size() << "-byte term before "
                    << end;
            }
            EXPECT_FALSE(reader.failed());
        }
    }
}

// Searches once while the journal is as it was scanned, then changes one byte and expects both
// directions to give up and not to report a match from text that no longer agrees with the scan.
TEST(FindThroughReader, ChangedJournalFindsNothingAndSaysSo) {
    const std::string bytes = LatinUnits("a needle in a haystack");
    ScannedJournal scanned = Scan(bytes, 3, Keeping::OnDemand);
    const std::uint64_t size = scanned.text.size;
    {
        // Shows that the term is there before the change. The reader ends with this scope and is
        // not used again, as one that has read blocks already might answer from those it keeps.
        journal::TextReader reader(scanned.text.store);
        ASSERT_EQ(journal::FindIgnoringCase(reader, "NEEDLE", 0), 2);
        ASSERT_EQ(journal::FindLastIgnoringCase(reader, "NEEDLE", size), 2);
    }
    // A journal of a few pieces at most; the one after it reads them on several threads.
    ASSERT_LT(scanned.text.store->blockCount(), kStretchBlocks);
    // This is the low byte of character 11, after "needle" at 2 to 7. The forward search must
    // still give -1, though the term's own bytes are untouched: the journal is so short that the
    // search also reads the changed part.
    char& byte = scanned.journal->bytes()[bytes.size() / 2];
    // XOR with a value other than zero changes the byte whatever it held.
    byte = static_cast<char>(byte ^ 0x5A);

    journal::TextReader forwards(scanned.text.store);
    EXPECT_EQ(journal::FindIgnoringCase(forwards, "NEEDLE", 0), -1);
    // Tells this -1 from the -1 of a term that is not there.
    EXPECT_TRUE(forwards.failed());
    journal::TextReader backwards(scanned.text.store);
    EXPECT_EQ(journal::FindLastIgnoringCase(backwards, "NEEDLE", size), -1);
    EXPECT_TRUE(backwards.failed());
}

// Texts of each kind with many blocks: decoded on demand in windows of a few bytes, and kept in
// memory, whose blocks are 64 KiB, with random letters of both cases.
struct KindCase {
    const char* name;
    // Makes a text from the seed; one that does not depend on chance ignores it.
    journal::JournalText (*make)(std::uint32_t seed);
};

journal::JournalText OnDemandText(std::uint32_t) {
    return Scan(CountingJournal(300), 7, Keeping::OnDemand).text;
}

journal::JournalText InMemoryText(std::uint32_t seed) {
    std::mt19937 random(seed);
    // Has no 'z' in it, because the progress test and its "zzzz" need a term that cannot occur by
    // chance.
    const std::string letters = "abcdefghijkl\xE0\xE1\xE2\xE3\xC4\xC5\xB8\xA8 \r\n";
    // Three full blocks and a short one of 1000 bytes, so there are boundaries to cross and the
    // last piece is shorter than the others.
    const std::size_t size = 3 * journal::TextInMemory::kBlockBytes + 1000;
    const std::shared_ptr<char[]> bytes(new char[size]);
    std::generate_n(bytes.get(), size, [&] { return letters[random() % letters.size()]; });
    // The pointer to the first byte shares ownership with the array, so the bytes live as long as
    // the store holds it. The line index stays empty, as the searches compared here go by position
    // only.
    return journal::JournalText::Of(std::make_shared<journal::TextInMemory>(
                                        std::shared_ptr<const char>(bytes, bytes.get()), size),
                                    journal::LineIndex{});
}

const KindCase kKinds[] = {{"OnDemand", OnDemandText}, {"InMemory", InMemoryText}};

// A match across two pieces is found in the one it starts in, going either way, and the first
// piece with a match wins over matches that later pieces find earlier.
TEST(FindThroughReader, TermsAcrossPieceBoundaries) {
    const std::uint32_t seed = journal_test::TestSeed();
    SCOPED_TRACE(journal_test::SeedTrace(seed));
    for (const KindCase& kind : kKinds) {
        const journal::JournalText scanned = kind.make(seed);
        const std::string text = journal::WholeText(scanned);
        const journal::TextStore& blocks = *scanned.store;
        // The text in memory has exactly four blocks, the fewest that give the loop below a full
        // run of three boundaries.
        ASSERT_GT(blocks.blockCount(), 3u) << kind.name;
        journal::TextReader reader(scanned.store, 2);
        for (const journal::SearchLayout& layout : kSmallLayouts) {
            SCOPED_TRACE(std::string(kind.name) + ", " + LayoutName(layout));
            // Runs of three boundaries spread over the text: one of each run lies between two
            // pieces whatever their length.
            const std::size_t step = std::max<std::size_t>(blocks.blockCount() / 12, 1);
            // Visits `run`, `run + 1` and `run + 2`, then moves on by `step`: with 240 blocks that
            // is 20, 21, 22, 40, 41 and so on. With four blocks the step is 1 and the runs
            // overlap, which only repeats some checks.
            for (std::size_t run = step, b = run; b < blocks.blockCount();
                 b = b + 1 < run + 3 ? b + 1 : (run += step)) {
                const std::uint64_t boundary = blocks.blockStart(b);
                for (const std::size_t m :
                     {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{70}}) {
                    // A term starts at the boundary, one byte before it, or so that only its last
                    // byte lies behind it. For short terms some of these coincide or do not fit,
                    // and the check below drops the latter.
                    for (const std::size_t before : {std::size_t{0}, std::size_t{1}, m - 1}) {
                        if (before >= m || before > boundary ||
                            boundary - before + m > text.size()) {
                            continue;
                        }
                        const std::uint64_t at = boundary - before;
                        const std::string term = OtherCase(text.substr(at, m));
                        // From 0 an earlier match may win over the planted one; from `at` the
                        // search begins on the match itself, so its first piece holds the start
                        // and a later one may hold the rest.
                        for (const std::uint64_t start : {std::uint64_t{0}, at}) {
                            ASSERT_EQ(journal::FindIgnoringCase(reader, term, start, {}, layout),
                                      journal::FindIgnoringCase(text, term, start))
                                << m << "-byte term at " << at << " from " << start;
                        }
                        // The end of the text lets later matches win, while `at + m` is the
                        // tightest end that still admits the planted one: one byte less would cut
                        // it off.
                        for (const std::uint64_t end : {text.size(), at + m}) {
                            ASSERT_EQ(journal::FindLastIgnoringCase(reader, term, end, {}, layout),
                                      journal::FindLastIgnoringCase(text, term, end))
                                << m << "-byte term at " << at << " before " << end;
                        }
                    }
                }
            }
        }
        EXPECT_FALSE(reader.failed());
    }
}

// The search tells how far it has come after each piece, from its start, and stops there when
// told to; going on, it tells of the whole range.
TEST(FindThroughReader, ProgressAfterEachPieceStopsTheSearch) {
    const std::uint32_t seed = journal_test::TestSeed();
    SCOPED_TRACE(journal_test::SeedTrace(seed));
    for (const KindCase& kind : kKinds) {
        const journal::JournalText scanned = kind.make(seed);
        journal::TextReader reader(scanned.store);
        const std::uint64_t size = scanned.store->size();
        // Equals the number of blocks only because the layout below puts one block in each piece.
        const std::uint64_t pieces = scanned.store->blockCount();
        for (const bool forward : {true, false}) {
            SCOPED_TRACE(std::string(kind.name) + (forward ? ", forward" : ", backward"));
            for (const unsigned threads : {1u, 3u}) {
                const journal::SearchLayout layout{.pieceBlocks = 1, .threads = threads};
                // Stops at the first call, at the third, or never: the last value is the largest
                // there is, so the count of calls cannot reach it.
                for (const std::uint64_t stopAt :
                     {std::uint64_t{1}, std::uint64_t{3}, ~std::uint64_t{0}}) {
                    std::vector<std::uint64_t> told;
                    // Returning true lets the search go on; the call numbered `stopAt` returns
                    // false. The vector is filled without a lock, so the test counts on calls that
                    // do not overlap, even with three threads.
                    const journal::SearchProgress progress = [&](std::uint64_t searched) {
                        told.push_back(searched);
                        return told.size() < stopAt;
                    };
                    // Nowhere in either text.
                    const std::string term = "zzzz";
                    const std::int64_t found =
                        forward
                            ? journal::FindIgnoringCase(reader, term, 0, progress, layout)
                            : journal::FindLastIgnoringCase(reader, term, size, progress, layout);
                    // A search that was told to stop reports kSearchStopped and makes no further
                    // call. Only one that went through its whole range may say -1, that the term
                    // is not there.
                    if (stopAt <= pieces) {
                        EXPECT_EQ(found, journal::kSearchStopped);
                        EXPECT_EQ(told.size(), stopAt);
                    } else {
                        EXPECT_EQ(found, -1);
                        // One call before any piece, telling 0, and one after each piece: five for
                        // the four blocks in memory. The last one tells the full size.
                        ASSERT_EQ(told.size(), pieces + 1);
                        EXPECT_EQ(told.back(), size);
                    }
                    ASSERT_FALSE(told.empty());
                    EXPECT_EQ(told.front(), 0u);
                    // Progress counts the bytes searched so far, not a position, so it rises
                    // backwards too. With several threads it must still come in order, though
                    // pieces may be finished out of order.
                    EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
                }
            }
        }
        EXPECT_FALSE(reader.failed());
    }
}

// A piece whose text is gone, whichever thread reads it, ends the search as the whole text's
// loss does: nothing found, and the searching reader says why.
TEST(FindThroughReader, ChangedJournalFoundByAnyThreadFindsNothingAndSaysSo) {
    const std::string bytes = CountingJournal(300);
    // A change at a quarter, at half and close to the end, so that the two directions meet it
    // early in one case and late in another.
    for (const std::size_t changedAt : {bytes.size() / 4, bytes.size() / 2, bytes.size() - 8}) {
        SCOPED_TRACE("journal changed at " + std::to_string(changedAt));
        // Scanned anew for each change: Scan takes its own copy of the bytes, so the changes do
        // not add up.
        ScannedJournal scanned = Scan(bytes, 7, Keeping::OnDemand);
        char& byte = scanned.journal->bytes()[changedAt];
        byte = static_cast<char>(byte ^ 0x5A);
        // With one block to a piece and four threads, the changed block may be read by a thread
        // other than the one that called the search.
        const journal::SearchLayout layout{.pieceBlocks = 1, .threads = 4};
        journal::TextReader forwards(scanned.text.store);
        // The term occurs nowhere, so no match can end the search before it comes to the changed
        // block. The result would be -1 without the change as well; the check of failed() after it
        // is what shows that the loss was noticed.
        EXPECT_EQ(journal::FindIgnoringCase(forwards, "zzzz", 0, {}, layout), -1);
        EXPECT_TRUE(forwards.failed());
        journal::TextReader backwards(scanned.text.store);
        EXPECT_EQ(journal::FindLastIgnoringCase(backwards, "zzzz", scanned.text.size, {}, layout),
                  -1);
        EXPECT_TRUE(backwards.failed());
    }
}

}  // namespace
