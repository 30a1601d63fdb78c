// The rows of a line too long to lay out at once: the viewer lays it out in pieces, and its
// rows must still be those of the line laid out whole.

#include <gtest/gtest.h>

#include <QTest>
#include <QTextLayout>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "journal/JournalGrowth.h"
#include "journal/ScannedJournal.h"
#include "support/JournalFiles.h"
#include "viewer/JournalViewer.h"

namespace {

using viewer::JournalViewer;

// The viewer's blank strip left and right of its text.
constexpr int kTextMargin = 4;

// A line of `bytes` bytes: words of varied lengths made of `letters`, a space after each, or
// with `spaced` false the letters alone.
std::string LongLine(std::size_t bytes, const std::string& letters, bool spaced) {
    std::string line;
    for (std::size_t word = 0; line.size() < bytes; ++word) {
        const std::size_t length = 1 + word * 7 % 13;
        for (std::size_t i = 0; i < length; ++i) line += letters[(word + i) % letters.size()];
        if (spaced) line += ' ';
    }
    line.resize(bytes);
    return line;
}

// Where the rows of `text` begin, laid out whole in the viewer's font at its text's width.
std::vector<std::int64_t> RowStartsLaidOut(const QString& text, const JournalViewer& viewer) {
    QTextLayout layout(text, viewer.font(), viewer.viewport());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    const auto width = static_cast<qreal>(viewer.viewport()->width() - 2 * kTextMargin);
    std::vector<std::int64_t> starts;
    for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
        row.setLineWidth(width);
        starts.push_back(row.textStart());
    }
    layout.endLayout();
    return starts;
}

// Where the viewer's rows begin, walked from the first through rowAround().
std::vector<std::int64_t> ViewerRowStarts(const JournalViewer& viewer) {
    std::vector<std::int64_t> starts;
    std::int64_t pos = 0;
    do {
        const auto [start, end] = viewer.rowAround(pos);
        starts.push_back(start);
        if (end <= pos) break;
        pos = end;
    } while (pos < viewer.textLength());
    return starts;
}

// Where two lists of row starts part, for a failure to show.
std::string FirstDifference(const std::vector<std::int64_t>& one, const char* oneName,
                            const std::vector<std::int64_t>& other, const char* otherName) {
    const auto [at, _] = std::mismatch(one.begin(), one.end(), other.begin(), other.end());
    const auto row = at - one.begin();
    const auto startOf = [row](const std::vector<std::int64_t>& starts) {
        return row < static_cast<std::ptrdiff_t>(starts.size())
                   ? std::to_string(starts[static_cast<std::size_t>(row)])
                   : std::string("none");
    };
    return "row " + std::to_string(row) + " starts at " + startOf(one) + " " + oneName + ", at " +
           startOf(other) + " " + otherName;
}

struct LongLineCase {
    const char* name;
    std::string line;
    int width;
    friend void PrintTo(const LongLineCase& c, std::ostream* os) { *os << c.name; }
};

std::string LongLineCaseName(const testing::TestParamInfo<LongLineCase>& row) {
    return row.param.name;
}

class ViewerLongLine : public testing::TestWithParam<LongLineCase> {};

TEST_P(ViewerLongLine, RowsAreThoseOfTheLineLaidOutWhole) {
    const LongLineCase& c = GetParam();
    ASSERT_GT(c.line.size(), 4 * JournalViewer::kPieceBytes) << "several pieces";
    JournalViewer viewer;
    viewer.resize(c.width, 300);
    viewer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
    viewer.setText(c.line);
    const QString unicode = FromCp1251(c.line);

    const std::vector<std::int64_t> shown = ViewerRowStarts(viewer);
    const std::vector<std::int64_t> whole = RowStartsLaidOut(unicode, viewer);
    ASSERT_GT(whole.size(), 20U) << "the line wraps into many rows";
    EXPECT_EQ(shown, whole) << FirstDifference(shown, "shown", whole, "laid out whole");

    // No row but the last is short: the next row's first word (or, broken inside a word, its
    // first character) does not fit after it.
    const auto width = static_cast<qreal>(viewer.viewport()->width() - 2 * kTextMargin);
    for (std::size_t row = 0; row + 1 < shown.size(); ++row) {
        const auto next = static_cast<qsizetype>(shown[row + 1]);
        qsizetype more = next + 1;
        if (unicode[next - 1] == u' ') {
            while (more < unicode.size() && unicode[more] != u' ') ++more;
        }
        const QString grown = unicode.mid(static_cast<qsizetype>(shown[row]),
                                          more - static_cast<qsizetype>(shown[row]));
        ASSERT_GT(RowStartsLaidOut(grown, viewer).size(), 1U)
            << "row " << row << " at " << shown[row] << " of width " << width
            << " has room for what follows it: \"" << grown.toStdString() << "\"";
    }
}

const std::string kLatin = "abcdefghijklmnopqrstuvwxyz";
// "журнал" and more Cyrillic letters, in Windows-1251.
const std::string kCyrillic = Cp1251(u"журналпрограммаЖУРНАЛёЁщшъ");

INSTANTIATE_TEST_SUITE_P(
    Viewer, ViewerLongLine,
    testing::Values(LongLineCase{"WordsNarrow", LongLine(30000, kLatin, true), 300},
                    LongLineCase{"WordsMiddle", LongLine(30000, kLatin, true), 500},
                    LongLineCase{"WordsWide", LongLine(30000, kLatin, true), 977},
                    LongLineCase{"NoSpacesNarrow", LongLine(30000, kLatin, false), 300},
                    LongLineCase{"NoSpacesWide", LongLine(30000, kLatin, false), 977},
                    LongLineCase{"OneLetterNoSpaces", std::string(30000, 'x'), 500},
                    LongLineCase{"CyrillicNarrow", LongLine(30000, kCyrillic, true), 300},
                    LongLineCase{"CyrillicWide", LongLine(30000, kCyrillic, true), 977},
                    LongLineCase{"CyrillicNoSpaces", LongLine(30000, kCyrillic, false), 500}),
    LongLineCaseName);

void Show(JournalViewer& viewer, int width) {
    viewer.resize(width, 300);
    viewer.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&viewer));
}

// A narrower or wider window wraps the line anew: its pieces end at rows of the new width.
TEST(ViewerLongLineResize, RowsFollowTheWidth) {
    const std::string line = LongLine(30000, kCyrillic, true);
    const QString unicode = FromCp1251(line);
    JournalViewer viewer;
    Show(viewer, 500);
    viewer.setText(line);
    for (const int width : {300, 800}) {
        SCOPED_TRACE(width);
        // Every piece found at the old width first.
        (void)ViewerRowStarts(viewer);
        viewer.resize(width, 300);
        const std::vector<std::int64_t> shown = ViewerRowStarts(viewer);
        const std::vector<std::int64_t> whole = RowStartsLaidOut(unicode, viewer);
        EXPECT_EQ(shown, whole) << FirstDifference(shown, "shown", whole, "laid out whole");
    }
}

// A last line that grows wraps as the whole grown line does: its rows up to the old end, found
// before it grew, give way to full ones.
TEST(ViewerLongLineGrowth, GrownLastLineWrapsAsTheWholeLine) {
    const std::string line = LongLine(30000, kLatin, true);
    constexpr std::size_t kOldSize = 17000;
    journal_test::ScannedJournal scanned = journal_test::Scan(
        journal_test::LatinUnits(line.substr(0, kOldSize)), 4096, journal_test::Keeping::InMemory);
    JournalViewer viewer;
    Show(viewer, 500);
    viewer.setText(scanned.text);
    // Every row of the line as it was found, and its end on screen.
    ASSERT_EQ(ViewerRowStarts(viewer),
              RowStartsLaidOut(FromCp1251(line.substr(0, kOldSize)), viewer));
    viewer.select(viewer.textLength(), 0);

    scanned.journal->bytes() += journal_test::LatinUnits(line.substr(kOldSize));
    const journal::Growth growth =
        journal::GrowJournalText(scanned.text, scanned.journal->bytes().size());
    ASSERT_EQ(growth.status, journal::Growth::Status::Grown);
    viewer.setGrownText(growth.text);
    ASSERT_EQ(viewer.textLength(), static_cast<std::int64_t>(line.size()));
    const std::vector<std::int64_t> shown = ViewerRowStarts(viewer);
    const std::vector<std::int64_t> whole = RowStartsLaidOut(FromCp1251(line), viewer);
    EXPECT_EQ(shown, whole) << FirstDifference(shown, "shown", whole, "laid out whole");
    EXPECT_EQ(viewer.caretPosition(), viewer.textLength()) << "the caret follows the end";
}

// Far into a line of megabytes, the rows are found without laying out all that comes before
// them, and are the same whichever way they are reached: walked down to from the line's start,
// or walked up to from its end.
TEST(ViewerLongLineFar, RowsAreTheSameReachedFromEitherEnd) {
    const std::string line = LongLine(3 * 1024 * 1024 + 777, kLatin, true);
    JournalViewer fromEnd;
    Show(fromEnd, 500);
    fromEnd.setText(line);
    QTest::keyClick(&fromEnd, Qt::Key_End, Qt::ControlModifier);
    ASSERT_EQ(fromEnd.caretPosition(), fromEnd.textLength());
    std::vector<std::int64_t> upward;
    for (std::int64_t pos = fromEnd.textLength(); pos > 0;) {
        pos = fromEnd.rowAround(pos - 1).first;
        upward.push_back(pos);
    }
    std::vector<std::int64_t> downward = ViewerRowStarts(fromEnd);
    std::reverse(upward.begin(), upward.end());
    ASSERT_EQ(upward.front(), 0);

    JournalViewer fromStart;
    Show(fromStart, 500);
    fromStart.setText(line);
    const std::vector<std::int64_t> walked = ViewerRowStarts(fromStart);
    EXPECT_EQ(walked, upward) << FirstDifference(walked, "walked down", upward, "walked up");
    EXPECT_EQ(downward, upward) << FirstDifference(downward, "walked down after the end was shown",
                                                   upward, "walked up");
}

}  // namespace
