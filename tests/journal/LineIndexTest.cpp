#include "journal/LineIndex.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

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

INSTANTIATE_TEST_SUITE_P(
    Breaks, LineIndexTest,
    testing::Values(LineCase{"Empty", "", {{0, 0}}}, LineCase{"NoBreak", "abc", {{0, 3}}},
                    LineCase{"CrLf", "ab\r\ncd", {{0, 2}, {4, 6}}},
                    LineCase{"LoneCrAndLoneLf", "a\rb\nc", {{0, 1}, {2, 3}, {4, 5}}},
                    LineCase{"LfCrIsTwoBreaks", "a\n\rb", {{0, 1}, {2, 2}, {3, 4}}},
                    LineCase{"CrCrLf", "\r\r\n", {{0, 0}, {1, 1}, {3, 3}}},
                    LineCase{"BreakAtTheEnd", "a\r\n", {{0, 1}, {3, 3}}},
                    LineCase{"LoneCrAtTheEnd", "a\r", {{0, 1}, {2, 2}}},
                    // Breaks on both sides of the sixteen-byte steps of the scan.
                    LineCase{"LongLines",
                             std::string(15, 'x') + "\r\n" + std::string(31, 'y') + "\n" +
                                 std::string(40, 'z'),
                             {{0, 15}, {17, 48}, {49, 89}}}),
    [](const testing::TestParamInfo<LineCase>& row) { return std::string(row.param.name); });

TEST(LineBreakLength, TellsEachKindOfBreak) {
    const std::string text = "a\r\nb\rc\n";
    const std::size_t expected[] = {0, 2, 1, 0, 1, 0, 1, 0};
    for (std::size_t pos = 0; pos <= text.size(); ++pos) {
        EXPECT_EQ(journal::LineBreakLength(text, pos), expected[pos]) << "at " << pos;
    }
}

}  // namespace
