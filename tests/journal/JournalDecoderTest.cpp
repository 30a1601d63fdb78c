#include "journal/JournalDecoder.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>
#include <vector>

namespace {

struct DecodeCase {
    const char* name;
    std::vector<std::uint8_t> journal;
    std::string decoded;
    std::vector<std::string> messages;

    // Names the row in test listings instead of dumping its bytes.
    friend void PrintTo(const DecodeCase& row, std::ostream* os) { *os << row.name; }
};

std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int v : values) {
        bytes.push_back(static_cast<char>(v));
    }
    return bytes;
}

const std::vector<DecodeCase>& DecodeCases() {
    static const std::vector<DecodeCase> cases = {
        {"LatinUnits", {0x48, 0x00, 0x69, 0x00}, "Hi", {}},
        {"CyrillicUnits", {0x14, 0x04, 0x30, 0x04}, Bytes({0xC4, 0xE0}), {}},
        {"CyrillicTableEdges",
         {0x0F, 0x04, 0x10, 0x04, 0x4F, 0x04, 0x50, 0x04},
         Bytes({'?', 0xC0, 0xFF, '?'}),
         {"Cannot decode 15", "Cannot decode 80"}},
        {"UnmappedYoThenLatin", {0x01, 0x04, 0x41, 0x00}, "?A", {"Cannot decode 1"}},
        {"EveryUnmappedUnitReportedInOrder",
         {0x01, 0x04, 0x51, 0x04, 0x01, 0x04, 0xFF, 0x04},
         "????",
         {"Cannot decode 1", "Cannot decode 81", "Cannot decode 1", "Cannot decode 255"}},
        {"LatinUpperHalfPassesThrough", {0xE9, 0x00, 0xA8, 0x00}, Bytes({0xE9, 0xA8}), {}},
        {"StoredCrLfInStep", {0x41, 0x00, 0x0D, 0x00, 0x0A, 0x00, 0x42, 0x00}, "A\r\nB", {}},
        {"LeadingReturnMarkerSwallowsSixBytes",
         {0x0D, 0x00, 0x0A, 0x00, 0x41, 0x00, 0x42, 0x00, 0x43, 0x00},
         "\r\nBC",
         {}},
        {"LeadingLineFeedMarkerSwallowsFiveBytes",
         {0x0A, 0x00, 0x41, 0x00, 0x42, 0x00, 0x43, 0x00},
         "\r\nBC",
         {}},
        {"DroppedUnitPutsScanOnMarker",
         {0x41, 0x00, 0x05, 0x01, 0x0D, 0x00, 0x0A, 0x00, 0x42, 0x00, 0x43, 0x00},
         "A\r\nC",
         {}},
        {"ZeroUnitDecodesToZero", {0x41, 0x00, 0x00, 0x00, 0x42, 0x00}, Bytes({'A', 0, 'B'}), {}},
        {"OddLengthIgnoresTrailingByte", {0x41, 0x00, 0x42}, "A", {}},
        {"LoneReturnMarkerPastEnd", {0x0D}, "\r\n", {}},
        {"LineFeedMarkerAsLastByteFillsTheBuffer", {0x41, 0x00, 0x05, 0x0A}, "A\r\n", {}},
        {"MarkerAfterUnitIsSteppedOver", {0x41, 0x00, 0x0A}, "A", {}},
        {"UnitAboveLatinDropped", {0x41, 0x00, 0x00, 0x01, 0x42, 0x00}, "AB", {}},
        {"NoByteMatchesAnyRule", {0x41, 0x42, 0x43, 0x05, 0xFF}, "", {}},
        {"Empty", {}, "", {}},
        // The first byte has no low byte before it.
        {"LeadingZeroEmitsNothing", {0x00, 0x41, 0x00}, "A", {}},
        {"LeadingCyrillicHighByteEmitsNothing", {0x04, 0x10, 0x04}, Bytes({0xC0}), {}},
        {"LoneLeadingCyrillicHighByteNotReported", {0x04}, "", {}},
        {"LoneLeadingZero", {0x00}, "", {}},
    };
    return cases;
}

class DecodeJournalTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeJournalTest, DecodesIntoExactlySizedBuffer) {
    const DecodeCase& c = GetParam();
    // Exactly sized heap copies, so that a read or write outside them is caught by the
    // sanitizers.
    const std::vector<std::uint8_t> journal(c.journal);
    std::vector<char> out(journal::DecodedCapacity(journal.size()));
    std::vector<std::string> messages;

    const std::size_t written = journal::DecodeJournal(
        journal, out.data(), [&](std::string_view m) { messages.emplace_back(m); });

    EXPECT_EQ(std::string(out.data(), written), c.decoded);
    ASSERT_LT(written, out.size());
    EXPECT_EQ(out[written], '\0');
    EXPECT_EQ(messages, c.messages);
}

TEST_P(DecodeJournalTest, AllocatingFormAgrees) {
    const DecodeCase& c = GetParam();
    std::vector<std::string> messages;
    const std::string decoded =
        journal::DecodeJournal(c.journal, [&](std::string_view m) { messages.emplace_back(m); });
    EXPECT_EQ(decoded, c.decoded);
    EXPECT_EQ(messages, c.messages);
}

INSTANTIATE_TEST_SUITE_P(Rules, DecodeJournalTest, testing::ValuesIn(DecodeCases()),
                         [](const testing::TestParamInfo<DecodeCase>& row) {
                             return std::string(row.param.name);
                         });

TEST(DecodeChar, MapsBasicRussianLettersAndReportsTheRest) {
    for (int low = 0; low < 256; ++low) {
        std::vector<std::string> messages;
        const std::uint8_t byte = journal::DecodeChar(
            static_cast<std::uint8_t>(low), [&](std::string_view m) { messages.emplace_back(m); });
        if (low >= 0x10 && low <= 0x4F) {
            EXPECT_EQ(byte, low + 0xB0) << low;
            EXPECT_TRUE(messages.empty()) << low;
        } else {
            EXPECT_EQ(byte, '?') << low;
            EXPECT_EQ(messages, std::vector<std::string>{"Cannot decode " + std::to_string(low)});
        }
    }
}

TEST(ShownPart, EndsBeforeFirstZero) {
    EXPECT_EQ(journal::ShownPart(std::string("A\0B", 3)), "A");
    EXPECT_EQ(journal::ShownPart("AB"), "AB");
    EXPECT_EQ(journal::ShownPart(std::string("\0A", 2)), "");
}

TEST(DecodedCapacity, HalfRoundedUpPlusTwo) {
    EXPECT_EQ(journal::DecodedCapacity(0), 2u);
    EXPECT_EQ(journal::DecodedCapacity(1), 3u);
    EXPECT_EQ(journal::DecodedCapacity(4), 4u);
    EXPECT_EQ(journal::DecodedCapacity(5), 5u);
    // Sizes past 4 GiB are kept whole.
    EXPECT_EQ(journal::DecodedCapacity(std::uint64_t{5} << 30), (std::size_t{5} << 29) + 2);
}

}  // namespace
