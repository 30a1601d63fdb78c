#include "journal/Cp1251.h"

#include "TestSeed.h"
#include "support/Utf8Oracle.h"

#include <gtest/gtest.h>

#include <random>

#include <string>
#include <string_view>

namespace {

// Lower case by the Unicode blocks the code page draws its letters from, worked out
// independently of the code page's own table.
char16_t UnicodeLower(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 0x20);
    if (c >= 0x0410 && c <= 0x042F) return static_cast<char16_t>(c + 0x20);
    if (c >= 0x0400 && c <= 0x040F) return static_cast<char16_t>(c + 0x50);
    if (c == 0x0490) return 0x0491;
    return c;
}

TEST(Cp1251, EveryDefinedByteRoundTrips) {
    for (unsigned b = 0; b < 256; ++b) {
        const char16_t ch = journal::Cp1251ToUnicode(static_cast<std::uint8_t>(b));
        if (b == 0x98) {
            EXPECT_EQ(ch, 0xFFFD);
            EXPECT_FALSE(journal::UnicodeToCp1251(ch).has_value());
            continue;
        }
        EXPECT_EQ(journal::UnicodeToCp1251(ch), static_cast<std::uint8_t>(b)) << b;
    }
}

TEST(Cp1251, KnownLetters) {
    EXPECT_EQ(journal::Cp1251ToUnicode(0xC0), u'А');
    EXPECT_EQ(journal::Cp1251ToUnicode(0xFF), u'я');
    EXPECT_EQ(journal::Cp1251ToUnicode(0xA8), u'Ё');
    EXPECT_EQ(journal::Cp1251ToUnicode(0xB8), u'ё');
    EXPECT_FALSE(journal::UnicodeToCp1251(u'€' + 1).has_value());
}

TEST(Cp1251, FoldCaseAgreesWithUnicodeLowerCase) {
    for (unsigned b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        const char16_t lower = UnicodeLower(journal::Cp1251ToUnicode(byte));
        const std::uint8_t expected = journal::UnicodeToCp1251(lower).value_or(byte);
        EXPECT_EQ(journal::Cp1251FoldCase(byte), expected) << "byte " << b;
    }
}

}  // namespace

namespace {

std::string Utf8(std::string_view text) {
    std::string out(journal::Utf8Capacity(text.size()), '\x5A');
    out.resize(journal::Cp1251ToUtf8(text, out.data()));
    return out;
}

TEST(Cp1251ToUtf8, KnownText) {
    // Привет, world! Ёё € and an undefined byte, with a line break kept as it is.
    const std::string text =
        "\xCF\xF0\xE8\xE2\xE5\xF2, world! \xA8\xB8 \x88\x98\r\n"
        "plain ASCII longer than eight bytes";
    EXPECT_EQ(Utf8(text), "Привет, world! Ёё €\uFFFD\r\nplain ASCII longer than eight bytes");
}

// Each byte at every offset from an ASCII run, so the eight-byte path meets it on both sides.
TEST(Cp1251ToUtf8, EveryByteAtEveryOffset) {
    for (unsigned b = 0; b < 256; ++b) {
        const char16_t ch = journal::Cp1251ToUnicode(static_cast<std::uint8_t>(b));
        std::string form;
        AppendUtf8(ch, form);
        for (std::size_t before = 0; before < 20; ++before) {
            const std::string run(before, 'x');
            const std::string text = run + static_cast<char>(b) + run;
            ASSERT_EQ(Utf8(text), run + form + run) << "byte " << b << " after " << before;
        }
    }
}

// Mixed Latin, letters and the rest of the upper half in every proportion, against one
// character at a time through the code page's table.
TEST(Cp1251ToUtf8, AgreesWithTheTableOnMixedTexts) {
    const std::uint32_t seed = journal_test::TestSeed();
    SCOPED_TRACE(journal_test::SeedTrace(seed));
    std::mt19937_64 random(seed);
    for (int round = 0; round < 2000; ++round) {
        std::string text(random() % 70, ' ');
        const auto pick = random() % 4;
        for (char& c : text) {
            const auto r = random();
            // Mostly letters and Latin, now and then any byte at all.
            c = static_cast<char>(r % 8 < pick   ? r >> 8 & 0xFF
                                  : (r & 1) != 0 ? 0xC0 + (r >> 8) % 64
                                                 : 0x20 + (r >> 8) % 95);
        }
        std::string expected;
        for (char c : text) {
            AppendUtf8(journal::Cp1251ToUnicode(static_cast<std::uint8_t>(c)), expected);
        }
        ASSERT_EQ(Utf8(text), expected) << "round " << round;
    }
}

}  // namespace
