/*
 * Checks the mapping between byte positions in a text and character offsets, in which a CR LF
 * counts as one character although it takes two bytes. FixedRows plays the viewer: it supplies the
 * text, the visible range and the row around a position, and an AccessibleOffsets built over it
 * answers the queries. The first test walks a table of units at, before and after an offset, with
 * the whole text on the screen. The second narrows the screen and lowers a process-wide limit, so
 * that offsets count from the first visible position instead of the start of the text.
 */
#include "viewer/AccessibleOffsets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using viewer::AccessibleOffsets;
using viewer::TextUnit;
using Span = AccessibleOffsets::Span;

// A text wrapped every `rowBytes` bytes of each line, with a screen showing [first, end).
class FixedRows : public viewer::ShownText {
public:
    FixedRows(std::string bytes, std::int64_t rowBytes)
        : text_(journal::JournalText::FromString(std::move(bytes))), rowBytes_(rowBytes) {
        // Until showOnly is called the whole text counts as visible, from 0 to its size in bytes.
        end_ = static_cast<std::int64_t>(text_.size);
    }
    // Both arguments are byte positions, not character offsets, and are stored unchecked, so the
    // caller must keep them within the text.
    void showOnly(std::int64_t first, std::int64_t end) {
        first_ = first;
        end_ = end;
    }

    const journal::JournalText& text() const override { return text_; }
    std::int64_t firstVisiblePosition() const override { return first_; }
    std::int64_t endOfVisibleText() const override { return end_; }
    std::pair<std::int64_t, std::int64_t> rowAround(std::int64_t pos) const override {
        const std::size_t line = text_.lines().lineOf(static_cast<std::uint64_t>(pos));
        const auto lineStart = static_cast<std::int64_t>(text_.lines().lineStart(line));
        const auto lineEnd = static_cast<std::int64_t>(journal::LineEnd(text_, reader_, line));
        // The integer division rounds down to a row start counted from the line's own start, not
        // the text's. With 4-byte rows and a line starting at 9, position 12 gives 9 and position
        // 13 gives 13.
        const std::int64_t start = lineStart + (pos - lineStart) / rowBytes_ * rowBytes_;
        // The last row of a line may be shorter than rowBytes_; without the clip it would run into
        // the next line.
        return {start, std::min(start + rowBytes_, lineEnd)};
    }

private:
    journal::JournalText text_;
    // Initialised from text_.store, so it must stay declared after text_. It is mutable because
    // rowAround is const and still has to read through it.
    mutable journal::TextReader reader_{text_.store};
    std::int64_t rowBytes_;
    std::int64_t first_ = 0;
    std::int64_t end_ = 0;
};

// Selects which of unitAt, unitBefore and unitAfter a case calls; a failure trace prints it as 0,
// 1 or 2 in this order.
enum class Where { At, Before, After };

struct UnitCase {
    const char* bytes;
    TextUnit unit;
    Where where;
    // Counted in characters. -1 means the end of the text, while -2 is already outside it.
    int offset;
    // Nothing for an offset outside the text.
    std::optional<Span> span;
    // Expected as UTF-8 with every break written as LF, whatever bytes the source has; it is not
    // compared when no span is expected.
    const char* text;
};

// Line breaks of every kind count one character; rows are 4 bytes wide.
TEST(AccessibleOffsets, UnitsAroundAnOffset) {
    // 19 bytes but 18 characters: the CR LF at bytes 7 and 8 is offset 7, so "three" starts at
    // byte 9 and offset 8, and "four" at byte 15 and offset 14.
    const char* const mixed = "one two\r\nthree\rfour";
    // Running off either end gives an empty span there, not nothing: the word before offset 0 is
    // {0, 0}, and the character after 17 is {18, 18}.
    const std::vector<UnitCase> cases = {
        {mixed, TextUnit::Character, Where::At, 8, Span{8, 9}, "t"},
        {mixed, TextUnit::Character, Where::At, 7, Span{7, 8}, "\n"},
        {mixed, TextUnit::Character, Where::At, -1, Span{18, 18}, ""},
        {mixed, TextUnit::Character, Where::After, 17, Span{18, 18}, ""},
        {mixed, TextUnit::Character, Where::At, 19, std::nullopt, ""},
        {mixed, TextUnit::Character, Where::At, -2, std::nullopt, ""},
        {mixed, TextUnit::Word, Where::At, 1, Span{0, 3}, "one"},
        {mixed, TextUnit::Word, Where::After, 1, Span{3, 4}, " "},
        {mixed, TextUnit::Word, Where::Before, 5, Span{3, 4}, " "},
        {mixed, TextUnit::Word, Where::Before, 0, Span{0, 0}, ""},
        {mixed, TextUnit::Word, Where::At, -1, Span{14, 18}, "four"},
        {mixed, TextUnit::Paragraph, Where::At, 9, Span{8, 14}, "three\n"},
        {mixed, TextUnit::Paragraph, Where::After, 0, Span{8, 14}, "three\n"},
        {mixed, TextUnit::Paragraph, Where::At, -1, Span{14, 18}, "four"},
        {mixed, TextUnit::Line, Where::At, 1, Span{0, 4}, "one "},
        {mixed, TextUnit::Line, Where::At, 5, Span{4, 8}, "two\n"},
        {mixed, TextUnit::Line, Where::After, 1, Span{4, 8}, "two\n"},
        {mixed, TextUnit::Line, Where::Before, 8, Span{4, 8}, "two\n"},
        {mixed, TextUnit::Everything, Where::At, 3, Span{0, 18}, "one two\nthree\nfour"},
        // Words are the viewer's: letters, digits and '_', apart at any other character; what
        // lies between two words is one unit, a line break one of its own.
        {"don't 3.14 x_1", TextUnit::Word, Where::At, 1, Span{0, 3}, "don"},
        {"don't 3.14 x_1", TextUnit::Word, Where::At, 3, Span{3, 4}, "'"},
        {"don't 3.14 x_1", TextUnit::Word, Where::After, 3, Span{4, 5}, "t"},
        {"don't 3.14 x_1", TextUnit::Word, Where::At, 8, Span{8, 10}, "14"},
        {"don't 3.14 x_1", TextUnit::Word, Where::At, 11, Span{11, 14}, "x_1"},
        {"one, two", TextUnit::Word, Where::At, 4, Span{3, 5}, ", "},
        {"one, two", TextUnit::Word, Where::Before, 5, Span{3, 5}, ", "},
        {"a \r\n\n b", TextUnit::Word, Where::At, 1, Span{1, 2}, " "},
        {"a \r\n\n b", TextUnit::Word, Where::After, 1, Span{2, 3}, "\n"},
        {"a \r\n\n b", TextUnit::Word, Where::After, 2, Span{3, 4}, "\n"},
        {"\xc6\xf3\xf0\xed\xe0\xeb-\xb8\xeb\xea\xe0", TextUnit::Word, Where::At, 8, Span{7, 11},
         "\xd1\x91\xd0\xbb\xd0\xba\xd0\xb0"},
        {"Hi there. Bye.", TextUnit::Sentence, Where::At, 4, Span{0, 10}, "Hi there. "},
        {"Hi there. Bye.", TextUnit::Sentence, Where::After, 4, Span{10, 14}, "Bye."},
        // The text ends with a break: at the end is its empty last line, not the last unit.
        {"ab\n", TextUnit::Word, Where::At, -1, Span{3, 3}, ""},
        {"ab\n", TextUnit::Line, Where::At, 3, Span{3, 3}, ""},
        {"", TextUnit::Word, Where::At, 0, Span{0, 0}, ""},
    };
    for (const UnitCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << '"' << c.bytes << "\" unit " << static_cast<int>(c.unit) << " where "
                     << static_cast<int>(c.where) << " offset " << c.offset);
        FixedRows shown(c.bytes, 4);
        const AccessibleOffsets offsets(shown);
        const std::optional<Span> span = c.where == Where::At ? offsets.unitAt(c.offset, c.unit)
                                         : c.where == Where::Before
                                             ? offsets.unitBefore(c.offset, c.unit)
                                             : offsets.unitAfter(c.offset, c.unit);
        // Must stop here on a mismatch, since c.span is dereferenced below whenever span has a
        // value. A failure leaves the whole test, so later cases do not run.
        ASSERT_EQ(span.has_value(), c.span.has_value());
        if (span) {
            EXPECT_EQ(span->begin, c.span->begin);
            EXPECT_EQ(span->end, c.span->end);
            EXPECT_EQ(offsets.textOf(*span).toStdString(), c.text);
        }
    }
}

// Offsets and positions, over the whole text and, when it is too big to count, over the
// screen only: "one two\r\nthree\rfour" shows "three\r" there.
TEST(AccessibleOffsets, OffsetsAndPositionsWholeAndAroundTheScreen) {
    struct Case {
        std::uint64_t limit;
        std::uint64_t count;
        // Each position, its offset, and back.
        std::vector<std::pair<std::int64_t, int>> offsetOf;
        // An offset past the end is clamped: 99 gives byte 19 for the whole text and 15, the end
        // of the screen, under the small limit.
        std::vector<std::pair<int, std::int64_t>> positionOf;
        Span selectionOf0To15;
        // [0, 3) lies before the screen.
        bool selectionOf0To3Told;
    };
    const Case cases[] = {
        {100,
         18,
         {{0, 0}, {7, 7}, {9, 8}, {15, 14}, {19, 18}},
         {{7, 7}, {8, 9}, {14, 15}, {99, 19}},
         Span{0, 14},
         true},
        {5,
         6,
         {{0, 0}, {9, 0}, {12, 3}, {15, 6}, {19, 6}},
         {{0, 9}, {5, 14}, {6, 15}, {99, 15}},
         Span{0, 6},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit);
        // The limit outlives the test, so the destructor puts the previous one back at the end of
        // each round, also when the ASSERT below returns early.
        struct LimitGuard {
            std::uint64_t previous;
            ~LimitGuard() { viewer::SetWholeTextLimit(previous); }
        } guard{viewer::SetWholeTextLimit(c.limit)};
        FixedRows shown("one two\r\nthree\rfour", 4);
        // Bytes 9 to 15 are "three\r", 6 characters. Under limit 5, position 12 is therefore
        // offset 12 - 9 = 3, and positions outside the screen clamp to 0 or 6.
        shown.showOnly(9, 15);
        const AccessibleOffsets offsets(shown);
        EXPECT_EQ(offsets.count(), c.count);
        for (const auto& [pos, offset] : c.offsetOf) {
            EXPECT_EQ(offsets.offsetOf(pos), offset) << "position " << pos;
        }
        for (const auto& [offset, pos] : c.positionOf) {
            EXPECT_EQ(offsets.positionOf(offset), pos) << "offset " << offset;
        }
        // Takes byte positions and returns offsets: 15 becomes 14 over the whole text, while under
        // the small limit the selection is cut to the screen's 0 to 6.
        const std::optional<Span> selection = offsets.selection(0, 15);
        ASSERT_TRUE(selection);
        EXPECT_EQ(selection->begin, c.selectionOf0To15.begin);
        EXPECT_EQ(selection->end, c.selectionOf0To15.end);
        EXPECT_EQ(offsets.selection(0, 3).has_value(), c.selectionOf0To3Told);
        // A selection whose end precedes its start gives nothing under either limit.
        EXPECT_FALSE(offsets.selection(3, 0));
    }
}

}  // namespace
