#include "journal/LineIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "TestSeed.h"
#include "journal/Isa.h"

namespace {

// The starts of lines found byte by byte, the plain way, for the index to be checked against.
std::vector<std::uint64_t> OracleStarts(std::string_view text) {
    std::vector<std::uint64_t> starts{0};
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            starts.push_back(i + 1);
        } else if (text[i] == '\r' || text[i] == '\n') {
            starts.push_back(i + 1);
        }
    }
    return starts;
}

std::size_t OracleLineOf(const std::vector<std::uint64_t>& starts, std::uint64_t pos) {
    return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), pos) -
                                    starts.begin()) -
           1;
}

// Every start, and the line of the positions around each, as the plain vector has them.
void ExpectStarts(const journal::LineIndex& index, const std::vector<std::uint64_t>& starts) {
    ASSERT_EQ(index.lineCount(), starts.size());
    for (std::size_t line = 0; line < starts.size(); ++line) {
        ASSERT_EQ(index.lineStart(line), starts[line]) << "line " << line;
        for (const std::uint64_t pos : {starts[line] - 1, starts[line], starts[line] + 1}) {
            if (starts[line] == 0 && pos == starts[line] - 1) {
                continue;
            }
            ASSERT_EQ(index.lineOf(pos), OracleLineOf(starts, pos)) << "at " << pos;
        }
    }
}

// How the builder is fed each piece: its bytes, or the starts found in it beforehand as the
// scan's threads find them, the piece searched whole or in two halves.
enum class Feed { Bytes, FoundStarts, FoundInHalves };
constexpr Feed kFeeds[] = {Feed::Bytes, Feed::FoundStarts, Feed::FoundInHalves};

std::string FeedName(Feed feed) {
    return feed == Feed::Bytes ? "bytes" : feed == Feed::FoundStarts ? "found starts" : "halves";
}

void AddPiece(journal::LineIndex::Builder& builder, std::string_view piece, Feed feed) {
    if (feed == Feed::Bytes) {
        builder.addText(piece);
        return;
    }
    // Exactly the room promised, so that the sanitizers catch a write past it.
    std::vector<std::uint32_t> starts(piece.size());
    std::uint32_t* end = starts.data();
    if (feed == Feed::FoundStarts) {
        end = journal::FindLineStarts(piece, '\0', 0, end);
    } else {
        const std::string_view first = piece.substr(0, piece.size() / 2);
        end = journal::FindLineStarts(first, '\0', 0, end);
        end =
            journal::FindLineStarts(piece.substr(first.size()), first.empty() ? '\0' : first.back(),
                                    static_cast<std::uint32_t>(first.size()), end);
    }
    starts.resize(static_cast<std::size_t>(end - starts.data()));
    builder.addFound(piece.size(), piece.empty() ? '\0' : piece.front(),
                     piece.empty() ? '\0' : piece.back(), starts);
}

// The text in pieces cut at `cuts`, in order.
journal::LineIndex BuildInPieces(std::string_view text, const std::vector<std::size_t>& cuts,
                                 Feed feed = Feed::Bytes) {
    journal::LineIndex::Builder builder;
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        AddPiece(builder, text.substr(from, cut - from), feed);
        from = cut;
    }
    AddPiece(builder, text.substr(from), feed);
    return std::move(builder).finish();
}

struct LineCase {
    const char* name;
    std::string text;
    // [start, end) of each line's text, breaks left out.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> lines;

    friend void PrintTo(const LineCase& row, std::ostream* os) { *os << row.name; }
};

class LineIndexTest : public testing::TestWithParam<LineCase> {};

TEST_P(LineIndexTest, FindsEveryLineAndWhereItsTextEnds) {
    const LineCase& row = GetParam();
    const journal::LineIndex index = journal::LineIndex::Build(row.text);
    ASSERT_EQ(index.lineCount(), row.lines.size());
    for (std::size_t line = 0; line < row.lines.size(); ++line) {
        SCOPED_TRACE("line " + std::to_string(line));
        EXPECT_EQ(index.lineStart(line), row.lines[line].first);
        EXPECT_EQ(index.lineEnd(row.text, line), row.lines[line].second);
        // Every position of the line and of its break belongs to it.
        const std::uint64_t next =
            line + 1 < row.lines.size() ? row.lines[line + 1].first : row.text.size() + 1;
        for (std::uint64_t pos = row.lines[line].first; pos < next; ++pos) {
            EXPECT_EQ(index.lineOf(pos), line) << "at " << pos;
        }
    }
}

// A break cut between two pieces, or a piece of nothing, changes no line.
TEST_P(LineIndexTest, BuiltInPiecesAtEveryCutGivesTheSameLines) {
    const std::string& text = GetParam().text;
    std::vector<std::uint64_t> starts;
    for (const auto& line : GetParam().lines) {
        starts.push_back(line.first);
    }
    std::vector<std::size_t> everyByte;
    for (std::size_t cut = 1; cut < text.size(); ++cut) {
        everyByte.push_back(cut);
    }
    for (const Feed feed : kFeeds) {
        SCOPED_TRACE(FeedName(feed));
        for (std::size_t cut = 0; cut <= text.size(); ++cut) {
            SCOPED_TRACE("cut at " + std::to_string(cut));
            ExpectStarts(BuildInPieces(text, {cut}, feed), starts);
            ExpectStarts(BuildInPieces(text, {cut, cut}, feed), starts);
        }
        SCOPED_TRACE("a byte a piece");
        ExpectStarts(BuildInPieces(text, everyByte, feed), starts);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, LineIndexTest,
    testing::Values(LineCase{"Empty", "", {{0, 0}}}, LineCase{"NoBreak", "abc", {{0, 3}}},
                    LineCase{"CrLf", "ab\r\ncd", {{0, 2}, {4, 6}}},
                    LineCase{"LoneCrAndLoneLf", "a\rb\nc", {{0, 1}, {2, 3}, {4, 5}}},
                    LineCase{"LfCrIsTwoBreaks", "a\n\rb", {{0, 1}, {2, 2}, {3, 4}}},
                    LineCase{"CrCrLf", "\r\r\n", {{0, 0}, {1, 1}, {3, 3}}},
                    LineCase{"LfLf", "\n\n", {{0, 0}, {1, 1}, {2, 2}}},
                    LineCase{"CrLfCrLf", "\r\n\r\n", {{0, 0}, {2, 2}, {4, 4}}},
                    LineCase{"BreakAtTheEnd", "a\r\n", {{0, 1}, {3, 3}}},
                    LineCase{"LoneCrAtTheEnd", "a\r", {{0, 1}, {2, 2}}},
                    // Breaks on both sides of the sixteen-byte steps of the scan.
                    LineCase{"LongLines",
                             std::string(15, 'x') + "\r\n" + std::string(31, 'y') + "\n" +
                                 std::string(40, 'z'),
                             {{0, 15}, {17, 48}, {49, 89}}}),
    [](const testing::TestParamInfo<LineCase>& row) { return std::string(row.param.name); });

// Every vector form against the plain walk, with each kind of byte before the text and texts
// on both sides of the forms' 16- and 32-byte steps.
TEST(FindLineStarts, EveryFormFindsWhatTheWalkFinds) {
    const std::uint32_t seed = journal_test::TestSeed();
    SCOPED_TRACE(journal_test::SeedTrace(seed));
    std::mt19937 random(seed);
    const char kBytes[] = {'\r', '\n', 'x', 'y'};
    for (int round = 0; round < 400; ++round) {
        std::string text(random() % 100, 'x');
        for (char& byte : text) {
            byte = kBytes[random() % std::size(kBytes)];
        }
        const char before = "\0\r\nx"[random() % 4];
        const auto base = static_cast<std::uint32_t>(random() % 1000);
        // Starts after the byte before, up to but not at the text's end.
        std::vector<std::uint32_t> expected;
        for (const std::uint64_t start : OracleStarts(std::string(1, before) + text)) {
            if (start >= 1 && start <= text.size()) {
                expected.push_back(base + static_cast<std::uint32_t>(start - 1));
            }
        }
        for (const journal::Isa isa : journal::RunnableIsas()) {
            std::vector<std::uint32_t> found(text.size());
            found.resize(static_cast<std::size_t>(
                journal::FindLineStarts(isa, text, before, base, found.data()) - found.data()));
            ASSERT_EQ(found, expected) << journal::IsaName(isa) << ", round " << round;
        }
    }
}

TEST(LineIndex, DefaultHoldsOneEmptyLine) {
    const journal::LineIndex index;
    ASSERT_EQ(index.lineCount(), 1u);
    EXPECT_EQ(index.lineStart(0), 0u);
    EXPECT_EQ(index.lineOf(7), 0u);
    EXPECT_EQ(index.lineEnd("", 0), 0u);
}

// Random texts of breaks and short and long lines, whole and in random pieces, against the
// plain vector of starts, with every line's end checked too.
TEST(LineIndex, MatchesPlainStartsOnRandomTexts) {
    const std::uint32_t seed = journal_test::TestSeed();
    SCOPED_TRACE(journal_test::SeedTrace(seed));
    std::mt19937_64 random(seed);
    const auto below = [&random](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    // Lengths on both sides of what a byte and two bytes hold.
    const std::size_t kLengths[] = {0,   1,   2,    3,     40,    120,   252,   253,
                                    254, 255, 1000, 65533, 65534, 65535, 65536, 65537};
    const char* const kBreaks[] = {"\n", "\r", "\r\n", "\n\r"};
    for (int round = 0; round < 40; ++round) {
        std::string text;
        const std::size_t lines = 1 + below(round < 20 ? 8 : 400);
        for (std::size_t line = 0; line < lines; ++line) {
            // Long lines now and then, so that blocks of every width sit side by side.
            const std::size_t length =
                below(8) == 0 ? kLengths[below(std::size(kLengths))] : below(round < 20 ? 4 : 100);
            text.append(length, 'x');
            text += kBreaks[below(std::size(kBreaks))];
        }
        if (below(2) == 0) {
            text.pop_back();
        }
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(text.size()) +
                     " bytes");
        const std::vector<std::uint64_t> starts = OracleStarts(text);

        const journal::LineIndex whole = journal::LineIndex::Build(text);
        ExpectStarts(whole, starts);
        for (std::size_t line = 0; line < starts.size(); ++line) {
            std::uint64_t end = line + 1 < starts.size() ? starts[line + 1] : text.size();
            if (line + 1 < starts.size()) {
                end -= end >= starts[line] + 2 && text[end - 2] == '\r' && text[end - 1] == '\n'
                           ? 2u
                           : 1u;
            }
            ASSERT_EQ(whole.lineEnd(text, line), end) << "line " << line;
        }

        std::vector<std::size_t> cuts;
        for (std::size_t at = below(64); at < text.size(); at += below(text.size() / 8 + 2)) {
            cuts.push_back(at);
        }
        for (const Feed feed : kFeeds) {
            SCOPED_TRACE(FeedName(feed));
            if (text.size() <= 40) {
                for (std::size_t cut = 0; cut <= text.size(); ++cut) {
                    SCOPED_TRACE("cut at " + std::to_string(cut));
                    ExpectStarts(BuildInPieces(text, {cut}, feed), starts);
                }
            }
            SCOPED_TRACE(std::to_string(cuts.size()) + " random cuts");
            ExpectStarts(BuildInPieces(text, cuts, feed), starts);
            ExpectStarts(BuildInPieces(text, {}, feed), starts);
        }
    }
}

// Starts fed as positions, for lines far longer than a test can hold in memory: gaps on both
// sides of what two and four bytes hold, so that blocks of every width and a block of each
// width's very widest offset are met.
TEST(LineIndex, HoldsStartsPastFourGibibytes) {
    const std::uint32_t seed = journal_test::TestSeed();
    SCOPED_TRACE(journal_test::SeedTrace(seed));
    std::mt19937_64 random(seed);
    constexpr std::uint64_t k4G = std::uint64_t{1} << 32;
    const std::uint64_t kGaps[] = {1,       2,           81,       65535,       65536,
                                   65537,   k4G - 65536, k4G - 1,  k4G,         k4G + 1,
                                   3 * k4G, k4G << 12,   k4G / 64, k4G / 63 + 1};
    for (int round = 0; round < 20; ++round) {
        // Each round keeps to a few gaps, so that whole blocks of a kind are common too.
        std::vector<std::uint64_t> gaps;
        for (int i = 0; i < 3; ++i) {
            gaps.push_back(kGaps[random() % std::size(kGaps)]);
        }
        std::vector<std::uint64_t> starts{0};
        journal::LineIndex::Builder builder;
        const std::size_t lines = 1 + random() % 1000;
        for (std::size_t line = 1; line < lines; ++line) {
            starts.push_back(starts.back() + gaps[random() % gaps.size()]);
            builder.addLineStart(starts.back());
        }
        SCOPED_TRACE("round " + std::to_string(round));
        ExpectStarts(std::move(builder).finish(), starts);
    }
}

// Exactly 2^16 and 2^32 from a block's first line, where two and four bytes stop being enough.
TEST(LineIndex, KeepsOffsetsOneBeyondEachWidth) {
    for (const std::uint64_t widest : {std::uint64_t{65535}, std::uint64_t{65536},
                                       (std::uint64_t{1} << 32) - 1, std::uint64_t{1} << 32}) {
        SCOPED_TRACE("widest offset " + std::to_string(widest));
        journal::LineIndex::Builder builder;
        std::vector<std::uint64_t> starts{0};
        for (std::uint64_t line = 1; line < 63; ++line) {
            starts.push_back(line);
        }
        starts.push_back(widest);
        starts.push_back(widest + 1);  // The next block's first line.
        for (std::size_t line = 1; line < starts.size(); ++line) {
            builder.addLineStart(starts[line]);
        }
        ExpectStarts(std::move(builder).finish(), starts);
    }
}

struct LengthCase {
    const char* name;
    // Each line's length, its break included, in order; the last line follows them.
    std::vector<std::uint64_t> lengths;

    friend void PrintTo(const LengthCase& row, std::ostream* os) { *os << row.name; }
};

std::vector<std::uint64_t> Repeated(std::vector<std::uint64_t> pattern, std::size_t times) {
    std::vector<std::uint64_t> lengths;
    for (std::size_t i = 0; i < times; ++i) {
        lengths.insert(lengths.end(), pattern.begin(), pattern.end());
    }
    return lengths;
}

std::vector<std::uint64_t> operator+(std::vector<std::uint64_t> a,
                                     const std::vector<std::uint64_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class LineLengthTest : public testing::TestWithParam<LengthCase> {};

// Lengths on both sides of what a byte holds, where they sit in a block and how many of them:
// fed as starts, and as text when it fits in a test's memory.
TEST_P(LineLengthTest, KeepsEveryLengthAroundTheEscape) {
    const std::vector<std::uint64_t>& lengths = GetParam().lengths;
    std::vector<std::uint64_t> starts{0};
    journal::LineIndex::Builder builder;
    for (const std::uint64_t length : lengths) {
        starts.push_back(starts.back() + length);
        builder.addLineStart(starts.back());
    }
    const journal::LineIndex index = std::move(builder).finish();
    ExpectStarts(index, starts);
    // The middle of each line too, far from both of its ends.
    for (std::size_t line = 0; line + 1 < starts.size(); ++line) {
        ASSERT_EQ(index.lineOf(starts[line] + lengths[line] / 2), line) << "line " << line;
    }
    if (starts.back() > (std::uint64_t{8} << 20)) {
        return;
    }
    std::string text;
    for (const std::uint64_t length : lengths) {
        text.append(length - 1, 'x');
        text += '\n';
    }
    text += "end";
    ExpectStarts(journal::LineIndex::Build(text), starts);
}

constexpr std::uint64_t k4G = std::uint64_t{1} << 32;

INSTANTIATE_TEST_SUITE_P(
    Escapes, LineLengthTest,
    testing::Values(
        LengthCase{"EachSideOfTheEscape", {1, 254, 255, 256, 2, 254, 255, 256, 16383, 16384}},
        // An escape at a block's first and last kept length, and in the line after the block's
        // last kept length, which the next block's start holds.
        LengthCase{"EscapesAtTheBlocksEdges",
                   [] {
                       std::vector<std::uint64_t> lengths(400, 3);
                       for (const std::size_t at : {0u, 126u, 127u, 128u, 254u, 255u, 256u, 383u}) {
                           lengths[at] = 255 + at;
                       }
                       return lengths;
                   }()},
        // Sixteen lengths a step sum past what a byte holds, with and without escapes in them.
        LengthCase{"RunsOfTheWidestByte", Repeated({254}, 300)},
        LengthCase{"RunOfLongLines", Repeated({1, 2}, 50) + Repeated({1000}, 300)},
        LengthCase{"BlocksWhollyOfLongLines", Repeated({70000}, 3 * 128 + 5)},
        LengthCase{"LongAndShortInTurn", Repeated({300, 5, 254, 255}, 100)},
        // Lengths of four gibibytes and more, their starts past what four bytes hold.
        LengthCase{"LinesOfGibibytes", {k4G - 1, k4G, k4G + 1, 7, k4G << 8, 254, 255, k4G / 3, 9}},
        LengthCase{"BlockOfLinesPastFourGibibytes", Repeated({k4G + 255, 1, 254}, 90)}),
    [](const testing::TestParamInfo<LengthCase>& row) { return std::string(row.param.name); });

// Short journal lines, as most are, take a little over a byte each.
TEST(LineIndex, KeepsShortLinesInAboutAByteEach) {
    journal::LineIndex::Builder builder;
    constexpr std::size_t kLines = std::size_t{3} << 20;
    for (std::uint64_t line = 1; line < kLines; ++line) {
        builder.addLineStart(line * 80 + line % 7);
    }
    const journal::LineIndex index = std::move(builder).finish();
    ASSERT_EQ(index.lineCount(), kLines);
    EXPECT_LE(static_cast<double>(index.memoryBytes()) / kLines, 1.1);
}

// A text grown in two or three steps, cut anywhere, CR LF included, gives what the whole text
// gives; the index it grew from stays as it was, for the readers still using it.
TEST(LineIndex, GrownGivesWhatTheWholeTextGives) {
    const std::uint32_t seed = journal_test::TestSeed();
    SCOPED_TRACE(journal_test::SeedTrace(seed));
    std::mt19937_64 random(seed);
    const auto below = [&random](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    const std::size_t kLengths[] = {0, 1, 60, 253, 254, 255, 256, 1000, 70000};
    const char* const kBreaks[] = {"\n", "\r", "\r\n"};
    for (int round = 0; round < 30; ++round) {
        std::string text;
        const std::size_t lines = below(round < 10 ? 10 : 1000);
        for (std::size_t line = 0; line < lines; ++line) {
            text.append(below(6) == 0 ? kLengths[below(std::size(kLengths))] : below(80), 'x');
            text += kBreaks[below(std::size(kBreaks))];
        }
        text += std::string(below(3), 'y');
        std::vector<std::size_t> cuts{below(text.size() + 1), below(text.size() + 1)};
        std::sort(cuts.begin(), cuts.end());
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(text.size()) +
                     " bytes cut at " + std::to_string(cuts[0]) + " and " +
                     std::to_string(cuts[1]));
        const Feed feed = kFeeds[below(std::size(kFeeds))];
        SCOPED_TRACE(FeedName(feed));

        std::vector<journal::LineIndex> steps;
        // What each held when made, and the line far past its end, which is its last.
        std::vector<std::size_t> heldBytes;
        const auto lastLines = [&steps] {
            std::vector<std::size_t> last;
            for (const journal::LineIndex& step : steps) {
                last.push_back(step.lineOf(std::uint64_t{1} << 40));
            }
            return last;
        };
        journal::LineIndex::Builder first;
        AddPiece(first, text.substr(0, cuts[0]), feed);
        steps.push_back(std::move(first).finish());
        heldBytes.push_back(steps.back().memoryBytes());
        std::size_t from = cuts[0];
        for (const std::size_t to : {cuts[1], text.size()}) {
            journal::LineIndex::Builder grown(steps.back(), from, from > 0 ? text[from - 1] : '\0');
            AddPiece(grown, text.substr(from, to - from), feed);
            steps.push_back(std::move(grown).finish());
            heldBytes.push_back(steps.back().memoryBytes());
            from = to;
        }
        ExpectStarts(steps[2], OracleStarts(text));
        ExpectStarts(steps[1], OracleStarts(text.substr(0, cuts[1])));
        ExpectStarts(steps[0], OracleStarts(text.substr(0, cuts[0])));
        const std::vector<std::size_t> lastLine = lastLines();
        for (std::size_t step = 0; step < steps.size(); ++step) {
            EXPECT_EQ(steps[step].memoryBytes(), heldBytes[step]) << "step " << step;
            EXPECT_EQ(lastLine[step], steps[step].lineCount() - 1) << "step " << step;
        }
    }
}

// Growing an index of many chunks asks for one chunk's copy at most, not for the whole index:
// its full chunks are shared.
TEST(LineIndex, GrownSharesWhatIsFull) {
    journal::LineIndex::Builder builder;
    constexpr std::size_t kLines = (std::size_t{2} << 20) + 77;
    std::vector<std::uint64_t> starts{0};
    for (std::uint64_t line = 1; line < kLines; ++line) {
        starts.push_back(starts.back() + (line % 50 == 0 ? 300 : 40));
        builder.addLineStart(starts.back());
    }
    const journal::LineIndex old = std::move(builder).finish();
    std::uint64_t granted = 0;
    journal::LineIndex::Builder grown(old, starts.back() + 5, 'x', [&](std::uint64_t bytes) {
        granted += bytes;
        return true;
    });
    for (std::uint64_t line = 0; line < 1000; ++line) {
        starts.push_back(starts.back() + 5 + line % 300);
        grown.addLineStart(starts.back());
    }
    const journal::LineIndex index = std::move(grown).finish();
    EXPECT_GT(old.memoryBytes(), 3 * granted);
    EXPECT_LT(granted, std::uint64_t{1} << 20);
    ExpectStarts(index, starts);
}

TEST(LineIndex, RefusesAStartThatDoesNotMoveOn) {
    journal::LineIndex::Builder builder;
    EXPECT_THROW(builder.addLineStart(0), std::invalid_argument);
    builder.addLineStart(5);
    EXPECT_THROW(builder.addLineStart(5), std::invalid_argument);
    EXPECT_THROW(builder.addLineStart(4), std::invalid_argument);
    builder.addLineStart(6);
    EXPECT_EQ(std::move(builder).finish().lineCount(), 3u);
}

struct BudgetCase {
    const char* name;
    std::string text;
    // The bytes the check grants in all before it refuses.
    std::uint64_t limit;
    bool fits;

    friend void PrintTo(const BudgetCase& row, std::ostream* os) { *os << row.name; }
};

std::string Repeated(const std::string& line, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += line;
    }
    return text;
}

class LineIndexBudgetTest : public testing::TestWithParam<BudgetCase> {};

// The index asks before it takes memory: refused, it stops with bad_alloc; granted, it holds no
// more than it asked for, and the same lines as with no check.
TEST_P(LineIndexBudgetTest, AsksBeforeItGrows) {
    const BudgetCase& row = GetParam();
    for (const Feed feed : kFeeds) {
        SCOPED_TRACE(FeedName(feed));
        std::uint64_t granted = 0;
        journal::LineIndex::Builder builder([&](std::uint64_t bytes) {
            if (granted + bytes > row.limit) {
                return false;
            }
            granted += bytes;
            return true;
        });
        if (!row.fits) {
            EXPECT_THROW(
                {
                    AddPiece(builder, row.text, feed);
                    (void)std::move(builder).finish();
                },
                std::bad_alloc);
            EXPECT_LE(granted, row.limit);
            continue;
        }
        AddPiece(builder, row.text, feed);
        const journal::LineIndex index = std::move(builder).finish();
        // The list of chunks itself, a pointer and a count a chunk, is not asked for.
        EXPECT_LE(index.memoryBytes(), granted + 64 * sizeof(void*));
        ExpectStarts(index, OracleStarts(row.text));
    }
}

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

INSTANTIATE_TEST_SUITE_P(
    Limits, LineIndexBudgetTest,
    testing::Values(
        // A byte of index for each line of a byte: two chunks, over a mebibyte, for 768 KiB.
        BudgetCase{"LineBreaksOverTheLimit", std::string(768 << 10, '\n'), kMiB, false},
        BudgetCase{"LineBreaksWithinTheLimit", std::string(768 << 10, '\n'), 3 * kMiB, true},
        BudgetCase{"CrLfsOverTheLimit",
                   [] {
                       std::string text;
                       for (int i = 0; i < (640 << 10); ++i) text += "\r\n";
                       return text;
                   }(),
                   kMiB, false},
        // Lines of 255 bytes and more ask for their escaped lengths besides: 20000 of them
        // take 40 KB, asked for by doubling, over a chunk of some 570 KB.
        BudgetCase{"LongLinesOverTheLimit", Repeated(std::string(299, 'x') + '\n', 20000),
                   640 << 10, false},
        BudgetCase{"LongLinesWithinTheLimit", Repeated(std::string(299, 'x') + '\n', 20000), kMiB,
                   true},
        // One block of lines asks for one chunk.
        BudgetCase{"FewLinesWithinAPage", "one\ntwo\r\nthree", 2 * kMiB, true},
        BudgetCase{"FewLinesWithoutAPage", "one\ntwo\r\nthree", kMiB / 2, false},
        // The one block of a single line is held from the start.
        BudgetCase{"OneLineNeedsNothingMore", "a single line", 0, true},
        BudgetCase{"TwoLinesRefusedAll", "two\nlines", 0, false}),
    [](const testing::TestParamInfo<BudgetCase>& row) { return std::string(row.param.name); });

TEST(LineBreakLength, TellsEachKindOfBreak) {
    const std::string text = "a\r\nb\rc\n";
    const std::size_t expected[] = {0, 2, 1, 0, 1, 0, 1, 0};
    for (std::size_t pos = 0; pos <= text.size(); ++pos) {
        EXPECT_EQ(journal::LineBreakLength(text, pos), expected[pos]) << "at " << pos;
    }
}

}  // namespace
