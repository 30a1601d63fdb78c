/*
 * Holds the journal byte decoder to a table of hand-worked rows, then compares its variants with
 * one another. The rows run through the caller's-buffer form, each runnable instruction-set form,
 * the exact scan and the allocating form, which must give the same text and reports. For odd units
 * in long runs, seeded random journals and random window splits there are no written answers: the
 * exact scan decodes the same bytes, and its text, shown length and reports are what the others
 * must match. The exact scan has to satisfy the table first for those comparisons to mean
 * anything.
 */
#include "journal/JournalDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "TestSeed.h"
#include "journal/Isa.h"

namespace {

// One row holds the raw bytes, the code page bytes they decode to and the reports expected, in the
// order they are made. `decoded` carries its own length because it may contain zeros, as in
// ZeroUnitDecodesToZero.
struct DecodeCase {
    const char* name;
    std::vector<std::uint8_t> journal;
    std::string decoded;
    std::vector<std::string> messages;

    // Names the row in test listings instead of dumping its bytes.
    friend void PrintTo(const DecodeCase& row, std::ostream* os) { *os << row.name; }
};

// Takes ints so that values above 0x7F can stand in braces without a narrowing error. Appending
// byte by byte keeps inner zeros: {'A', 0, 'B'} gives three bytes, where a string built from a
// plain literal would end at the zero.
std::string Bytes(std::initializer_list<int> values) {
    std::string bytes;
    for (int v : values) {
        bytes.push_back(static_cast<char>(v));
    }
    return bytes;
}

// The rows follow a scan that tests one byte at a time and reaches back for the low byte before
// it. 0x00 emits that low byte and 0x04 sends it through the Cyrillic mapping, both moving on by
// two; 0x0D and 0x0A emit CR LF and move on by six and five; any other byte moves the scan by one.
// Starting at offset 0, {0x48, 0x00} passes over 0x48 and emits it on reaching the zero.
const std::vector<DecodeCase>& DecodeCases() {
    // DroppedUnitPutsScanOnMarker, step by step: the zero at offset 1 emits A, 0x01 at offset 3
    // matches nothing, so the scan moves by one onto 0x0D at 4, emits CR LF and jumps to 10, where
    // 0x43 matches nothing and the zero at 11 emits C. In StoredCrLfInStep the scan lands on the
    // high bytes only, so 0x0D and 0x0A come out as plain characters.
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
    // The tightest row is LineFeedMarkerAsLastByteFillsTheBuffer: four bytes give a capacity of 4,
    // and A, CR, LF and the closing zero take all of it.
    std::vector<char> out(journal::DecodedCapacity(journal.size()));
    std::vector<std::string> messages;

    const std::size_t written = journal::DecodeJournal(
        journal, out.data(), [&](std::string_view m) { messages.emplace_back(m); });

    EXPECT_EQ(std::string(out.data(), written), c.decoded);
    // Strictly less, because the count leaves out the closing zero, which needs a place too. It
    // has to be an ASSERT since the next check reads out[written].
    ASSERT_LT(written, out.size());
    EXPECT_EQ(out[written], '\0');
    EXPECT_EQ(messages, c.messages);
}

// Every vector form and the exact scan, each into an exactly sized buffer.
TEST_P(DecodeJournalTest, EveryFormAgrees) {
    const DecodeCase& c = GetParam();
    const std::vector<std::uint8_t> journal(c.journal);
    // Rows carry no shown length, so it is worked out from the decoded text: the bytes before the
    // first zero, or all of them if there is none. ZeroUnitDecodesToZero writes three bytes and
    // shows one.
    const std::size_t shown = std::string_view(c.decoded).find('\0');
    const std::size_t expectedShown = shown == std::string_view::npos ? c.decoded.size() : shown;
    for (const journal::Isa isa : journal::RunnableIsas()) {
        SCOPED_TRACE(journal::IsaName(isa));
        // A new buffer and message list for each form, so that output left by the previous one
        // cannot pass for this one's.
        std::vector<char> out(journal::DecodedCapacity(journal.size()));
        std::vector<std::string> messages;
        const journal::DecodedSize size = journal::DecodeJournalShown(
            isa, journal, out.data(), [&](std::string_view m) { messages.emplace_back(m); });
        EXPECT_EQ(std::string(out.data(), size.written), c.decoded);
        EXPECT_EQ(size.shown, expectedShown);
        ASSERT_LT(size.written, out.size());
        EXPECT_EQ(out[size.written], '\0');
        EXPECT_EQ(messages, c.messages);
    }
    std::vector<char> out(journal::DecodedCapacity(journal.size()));
    std::vector<std::string> messages;
    // The exact scan must meet the same rows, because the tests further down take their expected
    // results from it.
    const std::size_t written = journal::DecodeJournalExact(
        journal, out.data(), [&](std::string_view m) { messages.emplace_back(m); });
    EXPECT_EQ(std::string(out.data(), written), c.decoded);
    EXPECT_EQ(out[written], '\0');
    EXPECT_EQ(messages, c.messages);
}

// The returned string's length counts zeros inside the text, so it is compared with the full
// decoded text and not with the shown part.
TEST_P(DecodeJournalTest, AllocatingFormAgrees) {
    const DecodeCase& c = GetParam();
    std::vector<std::string> messages;
    const std::string decoded =
        journal::DecodeJournal(c.journal, [&](std::string_view m) { messages.emplace_back(m); });
    EXPECT_EQ(decoded, c.decoded);
    EXPECT_EQ(messages, c.messages);
}

// GoogleTest builds the test names from what the lambda returns, so row names must be unique and
// made of characters valid in an identifier.
INSTANTIATE_TEST_SUITE_P(Rules, DecodeJournalTest, testing::ValuesIn(DecodeCases()),
                         [](const testing::TestParamInfo<DecodeCase>& row) {
                             return std::string(row.param.name);
                         });

// What a decode gives, reports included, for comparing the vector forms with the exact scan.
struct Decoded {
    // The full output, including what follows a zero, but without the closing zero.
    std::string text;
    // Length up to the first zero, or of the full text if it has none.
    std::size_t shown = 0;
    // Reports in order. DecodeWith and DecodeInWindows also add a line of their own here when a
    // form breaks its contract.
    std::vector<std::string> messages;

    friend bool operator==(const Decoded&, const Decoded&) = default;
};

// Gives the reference result. The exact scan returns just a count, so the shown length is found
// afterwards with ShownPart.
Decoded DecodeExactly(std::span<const std::uint8_t> journal) {
    Decoded d;
    std::vector<char> out(journal::DecodedCapacity(journal.size()));
    const std::size_t written = journal::DecodeJournalExact(
        journal, out.data(), [&](std::string_view m) { d.messages.emplace_back(m); });
    d.text.assign(out.data(), written);
    d.shown = journal::ShownPart(d.text).size();
    return d;
}

Decoded DecodeWith(journal::Isa isa, std::span<const std::uint8_t> journal) {
    Decoded d;
    // Exactly the capacity promised: the vector forms write whole blocks ahead of what they
    // take, and ASan must see any that land past it.
    std::vector<char> out(journal::DecodedCapacity(journal.size()));
    const journal::DecodedSize size = journal::DecodeJournalShown(
        isa, journal, out.data(), [&](std::string_view m) { d.messages.emplace_back(m); });
    d.text.assign(out.data(), size.written);
    d.shown = size.shown;
    // The size is tested first so that a wrong count cannot lead to a read outside the buffer. The
    // failure is stored as an extra message, which the reference result never has, so the caller's
    // comparison fails.
    if (size.written >= out.size() || out[size.written] != '\0') {
        d.messages.emplace_back("(no terminating zero)");
    }
    return d;
}

// GoogleTest calls this on a mismatch, which then prints three numbers instead of thousands of raw
// bytes.
void PrintTo(const Decoded& d, std::ostream* os) {
    *os << d.text.size() << " bytes, shown " << d.shown << ", " << d.messages.size() << " messages";
}

// Units are stored low byte first, and the scan recognises a unit by its second byte.
void AppendUnit(std::vector<std::uint8_t>& journal, std::uint8_t low, std::uint8_t high) {
    journal.push_back(low);
    journal.push_back(high);
}

// One odd unit in a long run of in-step units, at every lane of the first blocks and across
// their edges, so that each vector form has to stop at exactly that unit and resume after it.
TEST(DecodeVectorForms, StopAtEveryLaneForOddUnits) {
    struct Odd {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // The two marker rows open with a unit whose high byte 0x20 matches no rule, which moves the
    // scan by one onto the marker. The return marker's six bytes end with its row, so the next
    // filler unit is still read; the line feed's five also swallow the first filler unit after the
    // row.
    const std::vector<Odd> odds = {
        {"UnmappedCyrillic", {0x01, 0x04}},
        {"TwoUnmappedInARow", {0x01, 0x04, 0x51, 0x04}},
        {"ZeroUnit", {0x00, 0x00}},
        {"DroppedUnit", {0x14, 0x20}},
        {"StrayByte", {0x7F}},
        {"ReturnMarker", {0x26, 0x20, 0x0D, 0x00, 0x0A, 0x00, 0x41, 0x00}},
        {"LineFeedMarker", {0x26, 0x20, 0x0A, 0x00}},
        {"UnitAboveCyrillic", {0x10, 0x05}},
        {"MappedCyrillicEdges", {0x10, 0x04, 0x4F, 0x04}},
        {"JustOutsideMappedCyrillic", {0x50, 0x04, 0x0F, 0x04}},
    };
    for (const Odd& odd : odds) {
        // The odd bytes go in before unit `at`, so at least 61 filler units follow them even at
        // the last position.
        for (std::size_t at = 0; at < 140; ++at) {
            std::vector<std::uint8_t> journal;
            for (std::size_t i = 0; i < 200; ++i) {
                if (i == at) {
                    journal.insert(journal.end(), odd.bytes.begin(), odd.bytes.end());
                }
                // Latin and mapped Cyrillic, so both kinds of in-step unit sit in every block.
                if (i % 3 == 0) {
                    // The low byte stays within 0x10 to 0x4F, the mapped range, so the filler
                    // itself causes no reports: i = 66 gives 0x10 + 2 = 0x12.
                    AppendUnit(journal, static_cast<std::uint8_t>(0x10 + i % 0x40), 0x04);
                } else {
                    AppendUnit(journal, static_cast<std::uint8_t>('a' + i % 26), 0x00);
                }
            }
            const Decoded expected = DecodeExactly(journal);
            for (const journal::Isa isa : journal::RunnableIsas()) {
                ASSERT_EQ(DecodeWith(isa, journal), expected)
                    << odd.name << " at unit " << at << ", " << journal::IsaName(isa);
            }
        }
    }
}

// A random journal, mostly in-step units with the bytes that throw the scan out of step mixed
// in, so that runs of every length start and end at every alignment.
std::vector<std::uint8_t> RandomJournal(std::mt19937& random, std::size_t units) {
    std::vector<std::uint8_t> journal;
    std::uniform_int_distribution<int> kind(0, 99);
    std::uniform_int_distribution<int> anyByte(0, 255);
    std::uniform_int_distribution<int> letter(0x10, 0x4F);
    std::uniform_int_distribution<int> latin(0x20, 0x7E);
    for (std::size_t i = 0; i < units; ++i) {
        // Works as a percentage: 55 in 100 pieces are plain Latin units, 25 are mapped letters,
        // and the other 20 are shared among the awkward kinds.
        const int k = kind(random);
        const auto any = static_cast<std::uint8_t>(anyByte(random));
        if (k < 55) {
            AppendUnit(journal, static_cast<std::uint8_t>(latin(random)), 0x00);
        } else if (k < 80) {
            AppendUnit(journal, static_cast<std::uint8_t>(letter(random)), 0x04);
        } else if (k < 84) {
            AppendUnit(journal, any, 0x04);  // often unmapped
        } else if (k < 86) {
            AppendUnit(journal, 0x00, 0x00);
        } else if (k < 88) {
            AppendUnit(journal, any, 0x00);  // the upper half passes through
        } else if (k < 91) {
            journal.push_back(any);  // a stray byte: the next units are read out of step
        } else if (k < 93) {
            // A bare marker byte. It acts as a marker if the scan lands on it, and is passed over
            // if it falls where a low byte would.
            journal.push_back(k == 91 ? 0x0D : 0x0A);
        } else if (k < 95) {
            AppendUnit(journal, any, static_cast<std::uint8_t>(anyByte(random)));
        } else if (k < 97) {
            // A stored CR LF pair: read in step it is two ordinary characters, read out of step
            // its 0x0D or 0x0A is taken for a marker.
            AppendUnit(journal, 0x0D, 0x00);
            AppendUnit(journal, 0x0A, 0x00);
        } else {
            // A high byte with no low byte of its own: 98 gives 0x00, 97 and 99 give 0x04. If the
            // scan lands on it, it pairs with whatever byte came before.
            journal.push_back(static_cast<std::uint8_t>(k % 2 == 0 ? 0x00 : 0x04));
        }
    }
    return journal;
}

TEST(DecodeVectorForms, AgreeWithExactScanOnRandomJournals) {
    const std::uint32_t seed = journal_test::TestSeed();
    SCOPED_TRACE(journal_test::SeedTrace(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> shortLength(0, 300);
    std::uniform_int_distribution<std::size_t> offset(0, 63);
    for (int round = 0; round < 3000; ++round) {
        // One round in a hundred is long, at 5000 units; the others have at most 300 and may have
        // none.
        const std::size_t units = round % 100 == 0 ? 5000 : shortLength(random);
        const std::vector<std::uint8_t> generated = RandomJournal(random, units);
        // The same bytes at every start alignment within a cache line; a few rounds also cut a
        // last unit or marker short.
        const std::size_t cut = round % 7 == 0 && !generated.empty() ? 1 : 0;
        const std::size_t shift = offset(random);
        std::vector<std::uint8_t> storage(shift + generated.size());
        std::copy(generated.begin(), generated.end(), storage.begin() + static_cast<long>(shift));
        // The cut shortens the span while the dropped byte stays in `storage` right behind it. An
        // empty journal is left uncut, since size() - 1 would wrap around.
        const std::span<const std::uint8_t> journal =
            std::span<const std::uint8_t>(storage).subspan(shift, generated.size() - cut);

        const Decoded expected = DecodeExactly(journal);
        for (const journal::Isa isa : journal::RunnableIsas()) {
            ASSERT_EQ(DecodeWith(isa, journal), expected)
                << "round " << round << ", " << journal.size() << " bytes at offset " << shift
                << ", " << journal::IsaName(isa);
        }
    }
}

// Decodes `journal` window by window as a converter does: each window a separate, exactly sized
// copy starting one byte before the scan (so the sanitizers catch a read outside it), of random
// length and with a random stop.
Decoded DecodeInWindows(journal::Isa isa, std::span<const std::uint8_t> journal,
                        std::mt19937& random, std::size_t longestWindow) {
    Decoded d;
    std::size_t at = 0;  // the scan's position in the journal
    // Set by the first window whose output holds a zero. Later windows may hold zeros too, but the
    // shown part ends at the first.
    bool zeroSeen = false;
    while (at < journal.size()) {
        // The byte at the scan position may need the one before it as its low byte, so the window
        // starts one byte back and p becomes 1. p is 0 just at the journal's start, where no byte
        // comes before.
        const std::size_t base = at == 0 ? 0 : at - 1;
        std::size_t p = at - base;
        // At least p + 1 bytes, so that there is something to scan. With at = 10 the window starts
        // at 9 and p is 1; a longestWindow of 8 then draws a length from 2 to 9, capped by what is
        // left of the journal.
        const std::size_t length =
            std::min(journal.size() - base,
                     std::uniform_int_distribution<std::size_t>(p + 1, p + longestWindow)(random));
        const std::vector<std::uint8_t> window(journal.begin() + static_cast<long>(base),
                                               journal.begin() + static_cast<long>(base + length));
        // The stop lies at least one byte past p, so a correct call has to advance and the loop
        // comes to an end. A stop before the window's end leaves further bytes the scan may look
        // at but must not start from.
        const std::size_t stop =
            std::uniform_int_distribution<std::size_t>(p + 1, window.size())(random);
        // Sized by the bytes between p and the stop, not by the window. A marker on the last of
        // them still emits its CR LF here, although the bytes it swallows lie beyond the stop.
        std::vector<char> out(journal::DecodedCapacity(stop - p));
        const journal::DecodedSize size =
            journal::DecodeJournalWindow(isa, window, p, stop, out.data(),
                                         [&](std::string_view m) { d.messages.emplace_back(m); });
        // A return marker at stop - 1 jumps six bytes, so stop + 5 is the farthest a scan can
        // land, while a p below the stop means it ended early. Leaving at once also prevents an
        // endless loop when p does not advance.
        if (p < stop || p > stop + 5 || size.written > out.size() || size.shown > size.written) {
            d.messages.emplace_back("(scan left at " + std::to_string(p) + " for stop " +
                                    std::to_string(stop) + ")");
            return d;
        }
        // Has to run before the append, while d.text holds just the earlier windows: with 40 bytes
        // gathered and a zero after 3 in this window, the shown length is 43.
        if (!zeroSeen && size.shown < size.written) {
            zeroSeen = true;
            d.shown = d.text.size() + size.shown;
        }
        d.text.append(out.data(), size.written);
        // p may lie past the window, or past the journal when a marker sits near its end. The
        // bytes jumped over are swallowed, so the next window begins from the landing place.
        at = base + p;
    }
    if (!zeroSeen) {
        d.shown = d.text.size();
    }
    return d;
}

TEST(DecodeJournalWindow, AgreesWithExactScanForAnySplit) {
    const std::uint32_t seed = journal_test::TestSeed();
    SCOPED_TRACE(journal_test::SeedTrace(seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<std::size_t> length(0, 400);
    for (int round = 0; round < 1500; ++round) {
        const std::vector<std::uint8_t> journal =
            RandomJournal(random, round % 100 == 0 ? 4000 : length(random));
        const Decoded expected = DecodeExactly(journal);
        // Windows of a few bytes stop every step at an edge; longer ones let the vector runs go.
        const std::size_t longestWindow = round % 2 == 0 ? 8 : 300;
        // The generator runs on from one form to the next, so each form gets different splits of
        // the same journal and must still reach the same result.
        for (const journal::Isa isa : journal::RunnableIsas()) {
            ASSERT_EQ(DecodeInWindows(isa, journal, random, longestWindow), expected)
                << "round " << round << ", " << journal.size() << " bytes, "
                << journal::IsaName(isa);
        }
    }
}

TEST(DecodeJournalWindow, PublicFormFindsZeroAndFirstByteRule) {
    // A leading unit gives nothing; the zero's place is counted in this window's output.
    const std::vector<std::uint8_t> journal = {0x00, 0x00, 0x42, 0x00, 0x00, 0x00, 0x43, 0x00};
    std::size_t p = 0;
    std::vector<char> out(journal::DecodedCapacity(journal.size()));
    // The zero at offset 0 has no byte before it, so it emits nothing and moves p to 2; the zeros
    // at 3, 5 and 7 then emit B, a zero and C. No 0x04 occurs, so there is nothing to report and
    // the callback is left empty.
    const journal::DecodedSize size =
        journal::DecodeJournalWindow(journal, p, journal.size(), out.data(), {});
    EXPECT_EQ(std::string(out.data(), size.written), std::string("B\0C", 3));
    EXPECT_EQ(size.shown, 1u);
    // The last step goes from offset 7 to 9, one past the eight bytes.
    EXPECT_EQ(p, journal.size() + 1);
}

TEST(DecodeVectorForms, PublicFormIsTheLastRunnable) {
    const auto isas = journal::RunnableIsas();
    // An ASSERT, because front() on an empty list is undefined.
    ASSERT_FALSE(isas.empty());
    EXPECT_EQ(isas.front(), journal::Isa::kPortable);
    // Zeros far apart: the shown part ends at the first one, found by whichever form runs.
    std::vector<std::uint8_t> journal;
    for (int i = 0; i < 300; ++i) {
        AppendUnit(journal, i == 100 || i == 200 ? 0x00 : 'x', 0x00);
    }
    std::vector<char> out(journal::DecodedCapacity(journal.size()));
    // All 300 units are written, zeros included, and 100 of them come before the first zero. The
    // extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(journal::DecodeJournalShown(journal, out.data(), {}),
              (journal::DecodedSize{300, 100}));
    EXPECT_EQ(journal::DecodeJournal(journal, out.data(), {}), 300u);
}

TEST(DecodeChar, MapsBasicRussianLettersAndReportsTheRest) {
    for (int low = 0; low < 256; ++low) {
        std::vector<std::string> messages;
        const std::uint8_t byte = journal::DecodeChar(
            static_cast<std::uint8_t>(low), [&](std::string_view m) { messages.emplace_back(m); });
        // The mapped letters lie at a fixed distance: 0x10 becomes 0xC0 and 0x4F becomes 0xFF,
        // both 0xB0 higher.
        if (low >= 0x10 && low <= 0x4F) {
            EXPECT_EQ(byte, low + 0xB0) << low;
            EXPECT_TRUE(messages.empty()) << low;
        } else {
            EXPECT_EQ(byte, '?') << low;
            // The report gives the low byte in decimal, so 0x51 reads "Cannot decode 81".
            EXPECT_EQ(messages, std::vector<std::string>{"Cannot decode " + std::to_string(low)});
        }
    }
}

TEST(ShownPart, EndsBeforeFirstZero) {
    // The explicit length keeps the zero in the string; built from the literal alone it would be
    // just "A" and the check would prove nothing.
    EXPECT_EQ(journal::ShownPart(std::string("A\0B", 3)), "A");
    EXPECT_EQ(journal::ShownPart("AB"), "AB");
    EXPECT_EQ(journal::ShownPart(std::string("\0A", 2)), "");
}

// Two bytes make one character, and the two extra places cover a marker on the last byte and the
// closing zero. A single 0x0D gives CR, LF and the zero, which is the 3 expected for size 1.
TEST(DecodedCapacity, HalfRoundedUpPlusTwo) {
    EXPECT_EQ(journal::DecodedCapacity(0), 2u);
    EXPECT_EQ(journal::DecodedCapacity(1), 3u);
    EXPECT_EQ(journal::DecodedCapacity(4), 4u);
    EXPECT_EQ(journal::DecodedCapacity(5), 5u);
    // Sizes past 4 GiB are kept whole.
    EXPECT_EQ(journal::DecodedCapacity(std::uint64_t{5} << 30), (std::size_t{5} << 29) + 2);
}

}  // namespace
