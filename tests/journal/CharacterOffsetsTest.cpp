/*
 * Checks the two-way mapping between byte positions and character offsets, where a CR LF pair
 * counts as one character, against a plain byte-by-byte walk. Each text, hand-picked or random,
 * goes through one helper that builds the offsets and the walk from the same bytes, then compares
 * the count and both directions of lookup.
 */
#include "journal/CharacterOffsets.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "TestSeed.h"

namespace {

// The independent oracle: a walk over the bytes, a CR LF one character.
struct Walk {
    std::vector<std::uint64_t> offsetAt;    // for each byte position, and one past the end
    std::vector<std::uint64_t> positionOf;  // for each character, and one past the end
};

Walk WalkOver(const std::string& text) {
    Walk walk;
    std::uint64_t offset = 0;
    for (std::size_t pos = 0; pos < text.size(); ++pos) {
        const bool lfOfCrLf = pos > 0 && text[pos - 1] == '\r' && text[pos] == '\n';
        if (lfOfCrLf) {
            // An LF that closes a pair shares its CR's offset. The CR has already advanced the
            // counter, so the subtraction cannot go below zero. For "a\r\nb", offsetAt becomes 0,
            // 1, 1, 2, 3 and positionOf 0, 1, 3, 4.
            walk.offsetAt.push_back(offset - 1);
            continue;
        }
        walk.offsetAt.push_back(offset);
        walk.positionOf.push_back(pos);
        ++offset;
    }
    walk.offsetAt.push_back(offset);
    walk.positionOf.push_back(text.size());
    return walk;
}

void ExpectAgreesWithTheWalk(const std::string& bytes) {
    const journal::JournalText text = journal::JournalText::FromString(bytes);
    journal::TextReader reader(text.store);
    const journal::CharacterOffsets offsets = journal::CharacterOffsets::Build(text, reader);
    const Walk walk = WalkOver(bytes);
    // The walk's last entry marks the end and is no character, hence the minus one.
    ASSERT_EQ(offsets.count(), walk.positionOf.size() - 1);
    // Runs one past the end position, where the lookup must still give the end's offset.
    for (std::uint64_t pos = 0; pos <= bytes.size() + 1; ++pos) {
        const std::uint64_t expected = walk.offsetAt[std::min<std::uint64_t>(pos, bytes.size())];
        ASSERT_EQ(offsets.offsetOf(text, reader, pos), expected) << "position " << pos;
    }
    for (std::uint64_t offset = 0; offset <= offsets.count() + 1; ++offset) {
        const std::uint64_t expected =
            walk.positionOf[std::min<std::uint64_t>(offset, walk.positionOf.size() - 1)];
        ASSERT_EQ(offsets.positionOf(text, reader, offset), expected) << "offset " << offset;
    }
}

TEST(CharacterOffsets, EdgeTexts) {
    for (const char* text : {"", "a", "\r\n", "\r", "\n", "\n\r", "a\r\nb", "\r\n\r\n", "\r\r\n\n",
                             "a\rb\nc\r\nd", "end\r"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(text)));
        ExpectAgreesWithTheWalk(text);
    }
}

// Many lines, so that lookups cross the table's checkpoints, with every kind of break.
TEST(CharacterOffsets, AgreesWithAWalkOverRandomTexts) {
    const std::uint32_t seed = journal_test::TestSeed();
    SCOPED_TRACE(journal_test::SeedTrace(seed));
    std::mt19937 random(seed);
    const std::string pieces[] = {"\r\n", "\r", "\n", "x", "yz", "\r\n\r\n", "\n\r"};
    for (int round = 0; round < 20; ++round) {
        std::string text;
        // Every fourth round draws a target of up to 5999 bytes, the others up to 399.
        // Neighbouring pieces can also join, "\r" then "\n" making one pair.
        const std::size_t size = random() % (round % 4 == 0 ? 6000 : 400);
        while (text.size() < size) text += pieces[random() % std::size(pieces)];
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(text.size()) +
                     " bytes");
        ExpectAgreesWithTheWalk(text);
    }
}

}  // namespace
