#include "journal/Utf8Lines.h"

#include "journal/Isa.h"

#include "TestSeed.h"
#include "support/Utf8Oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

// One byte at a time, breaks worked out here rather than asked of the line index: what the
// clipboard must get.
std::string Oracle(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            out += '\n';
            continue;
        }
        AppendUtf8(journal::Cp1251ToUnicode(static_cast<std::uint8_t>(text[i])), out);
    }
    return out;
}

// Equal, or where the two first differ, with a few bytes around it: the texts run to hundreds
// of kilobytes.
testing::AssertionResult SameBytes(std::string_view actual, std::string_view expected) {
    if (actual == expected) {
        return testing::AssertionSuccess();
    }
    const auto [a, e] =
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    const auto at = static_cast<std::size_t>(a - actual.begin());
    const std::size_t from = at < 8 ? 0 : at - 8;
    return testing::AssertionFailure()
           << "sizes " << actual.size() << " and " << expected.size() << ", first differ at " << at
           << ": " << testing::PrintToString(std::string(actual.substr(from, 24))) << " vs "
           << testing::PrintToString(std::string(expected.substr(from, 24)));
}

constexpr char kGuard = '\x5A';
constexpr std::size_t kGuardBytes = 16;

// The writer's pieces joined, each written into exactly pieceCapacity() bytes followed by
// guard bytes that must stay untouched.
std::string ByWindows(std::string_view text, std::size_t window) {
    journal::Utf8LinesWriter writer(text, window);
    std::string joined;
    std::vector<char> buffer(writer.pieceCapacity() + kGuardBytes);
    for (;;) {
        std::fill(buffer.begin(), buffer.end(), kGuard);
        const std::size_t piece = writer.next(buffer.data());
        EXPECT_TRUE(std::all_of(buffer.end() - kGuardBytes, buffer.end(),
                                [](char c) { return c == kGuard; }))
            << "a piece of window " << window << " wrote past its room";
        if (piece == 0) {
            return joined;
        }
        joined.append(buffer.data(), piece);
    }
}

// Every way of making the UTF-8 must agree with the oracle.
void ExpectAllAgree(std::string_view text) {
    const std::string expected = Oracle(text);
    EXPECT_EQ(journal::Utf8LinesSize(text), expected.size());

    std::string appended = "kept";
    journal::AppendUtf8Lines(text, appended);
    EXPECT_TRUE(SameBytes(appended, "kept" + expected));

    // Exactly its size and not a byte more: the last pieces must not store past the end.
    std::string exact(expected.size() + kGuardBytes, kGuard);
    journal::WriteUtf8Lines(text, exact.data(), expected.size());
    EXPECT_TRUE(SameBytes(exact, expected + std::string(kGuardBytes, kGuard)));
    for (const journal::Isa isa : journal::RunnableIsas()) {
        SCOPED_TRACE(journal::IsaName(isa));
        EXPECT_EQ(journal::Utf8LinesSize(isa, text), expected.size());
        std::string written(expected.size() + kGuardBytes, kGuard);
        journal::WriteUtf8Lines(isa, text, written.data(), expected.size());
        EXPECT_TRUE(SameBytes(written, expected + std::string(kGuardBytes, kGuard)));
    }

    // Small windows put window ends between a CR and its LF, inside runs and on breaks.
    for (const std::size_t window : {1u, 2u, 3u, 5u, 16u, 64u}) {
        EXPECT_TRUE(SameBytes(ByWindows(text, window), expected)) << "window " << window;
    }
}

TEST(Utf8Lines, KnownTexts) {
    struct Case {
        std::string_view text;
        std::string_view utf8;
    };
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a\r\nb\rc\nd", "a\nb\nc\nd"},
        {"\r\n\r\n", "\n\n"},
        {"\n\r", "\n\n"},
        {"\r\r\n\n", "\n\n\n"},
        {"end\r", "end\n"},
        // Ж, я, €, a non-breaking space, the undefined byte, №.
        {"\xC6\xFF\x88\xA0\x98\xB9", "Жя€\u00A0\uFFFD№"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
        EXPECT_EQ(Oracle(c.text), c.utf8);
        ExpectAllAgree(c.text);
    }
}

// Texts of every byte, with breaks of every kind in every mix and runs of letters and Latin
// long enough for the converter's wide steps; some span several of the default windows.
TEST(Utf8Lines, AgreesWithTheOracleOnRandomTexts) {
    const std::uint32_t seed = journal_test::TestSeed();
    SCOPED_TRACE(journal_test::SeedTrace(seed));
    std::mt19937_64 random(seed);
    const char* const breaks[] = {"\r\n", "\r", "\n", "\r\r\n", "\n\r", "\r\n\r\n"};
    for (int round = 0; round < 300; ++round) {
        const std::size_t length =
            round % 50 == 0 ? 3 * journal::Utf8LinesWriter::kDefaultWindow + random() % 1000
                            : random() % 600;
        const auto anyByteShare = random() % 8;
        const auto breakShare = 1 + random() % 40;
        std::string text;
        while (text.size() < length) {
            const auto r = random();
            if (r % breakShare == 0) {
                text += breaks[(r >> 8) % std::size(breaks)];
            } else if ((r >> 16) % 8 < anyByteShare) {
                text += static_cast<char>(r >> 24 & 0xFF);
            } else {
                // A run of letters А..я or of Latin.
                const std::size_t run = (r >> 24) % 40;
                for (std::size_t i = 0; i < run; ++i) {
                    text += static_cast<char>((r >> 32 & 1) != 0 ? 0xC0 + random() % 64
                                                                 : 0x20 + random() % 95);
                }
            }
        }
        SCOPED_TRACE("round " + std::to_string(round));
        ExpectAllAgree(text);
        if (HasFailure()) {
            return;
        }
    }
}

// The ends of a text of every byte value, each alone and after each other.
TEST(Utf8Lines, EveryBytePair) {
    std::string text;
    for (unsigned a = 0; a < 256; ++a) {
        for (unsigned b = 0; b < 256; ++b) {
            text += static_cast<char>(a);
            text += static_cast<char>(b);
        }
    }
    ExpectAllAgree(text);
}

// The vector forms step sixteen bytes at a time and look one byte ahead for the LF of a CR:
// every byte value, and a CR, an LF and a CR LF, at each place around the edges of the first
// steps, in texts just long enough for a vector step and long enough for several.
TEST(Utf8Lines, BreaksAndBytesAtEveryPlaceAroundTheSteps) {
    const std::string_view breaks[] = {"\r", "\n", "\r\n"};
    for (const std::size_t length : {17u, 18u, 31u, 33u, 80u, 131u}) {
        for (std::size_t at = 0; at + 1 < length; ++at) {
            SCOPED_TRACE("length " + std::to_string(length) + ", at " + std::to_string(at));
            for (const std::string_view lineBreak : breaks) {
                // Latin around the break, and a letter just after it.
                std::string text(length, 'q');
                text.replace(at, lineBreak.size(), lineBreak);
                ExpectAllAgree(text.substr(0, length));
                if (at + lineBreak.size() < length) {
                    text[at + lineBreak.size()] = '\xE9';
                    ExpectAllAgree(text.substr(0, length));
                }
            }
            for (unsigned byte = 0; byte < 256; ++byte) {
                std::string text(length, 'q');
                text[at] = static_cast<char>(byte);
                // Behind a word of Cyrillic that ends at the byte.
                std::string afterLetters = text;
                for (std::size_t i = at > 5 ? at - 5 : 0; i < at; ++i) {
                    afterLetters[i] = '\xF0';
                }
                ExpectAllAgree(text);
                ExpectAllAgree(afterLetters);
            }
            if (HasFailure()) {
                return;
            }
        }
    }
}

// Texts of every byte value at random, with a CR, an LF and a CR LF wherever they fall, long
// enough that the vector forms take most of them and end in their exact tail.
TEST(Utf8Lines, AgreesWithTheOracleOnRandomBytes) {
    const std::uint32_t seed = journal_test::TestSeed();
    SCOPED_TRACE(journal_test::SeedTrace(seed));
    std::mt19937_64 random(seed);
    for (int round = 0; round < 2000; ++round) {
        const std::size_t length = random() % 300;
        const auto breakShare = 2 + random() % 30;
        std::string text;
        while (text.size() < length) {
            const auto r = random();
            if (r % breakShare == 0) {
                text += std::string_view("\r\n\r\n").substr((r >> 8) % 3, 1 + (r >> 16) % 2);
            } else {
                text += static_cast<char>(r >> 24 & 0xFF);
            }
        }
        SCOPED_TRACE("round " + std::to_string(round));
        ExpectAllAgree(text);
        if (HasFailure()) {
            return;
        }
    }
}

}  // namespace
