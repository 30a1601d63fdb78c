#include "journal/RtfWriter.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "ArrayAllocationFault.h"
#include "TestSeed.h"
#include "journal/Cp1251.h"
#include "journal/Isa.h"
#include "journal/TextStore.h"
#include "support/FailingSink.h"
#include "support/PlainRtfWriter.h"
#include "support/StrictRtfReader.h"
#include "support/StringSink.h"
#include "support/Utf8Oracle.h"

namespace journal {
namespace {

using namespace std::string_literals;

std::string Document(std::string_view text) {
    StringSink sink;
    EXPECT_TRUE(WriteRtf(text, sink));
    return sink.bytes();
}

std::string ByteRange(unsigned first, unsigned last) {
    std::string bytes;
    for (unsigned b = first; b <= last; ++b) {
        bytes += static_cast<char>(b);
    }
    return bytes;
}

// The text as a reader should show it: UTF-8, one LF per line.
std::string AsShown(std::string_view text) {
    std::string shown;
    for (const char c : JoinedLines(text)) {
        AppendUtf8(Cp1251ToUnicode(static_cast<std::uint8_t>(c)), shown);
    }
    return shown;
}

// The entities unrtf writes for characters of Windows-1251 and for HTML's own markup characters. An
// entity not listed fails the test rather than being guessed at.
const std::map<std::string, char32_t, std::less<>>& NamedEntities() {
    static const std::map<std::string, char32_t, std::less<>> entities = {
        {"amp", U'&'},         {"lt", U'<'},          {"gt", U'>'},          {"quot", U'"'},
        {"nbsp", U'\u00A0'},   {"curren", U'\u00A4'}, {"brvbar", U'\u00A6'}, {"sect", U'\u00A7'},
        {"copy", U'\u00A9'},   {"laquo", U'\u00AB'},  {"not", U'\u00AC'},    {"shy", U'\u00AD'},
        {"reg", U'\u00AE'},    {"deg", U'\u00B0'},    {"plusmn", U'\u00B1'}, {"micro", U'\u00B5'},
        {"para", U'\u00B6'},   {"middot", U'\u00B7'}, {"raquo", U'\u00BB'},  {"ndash", U'\u2013'},
        {"mdash", U'\u2014'},  {"lsquo", U'\u2018'},  {"rsquo", U'\u2019'},  {"ldquo", U'\u201C'},
        {"rdquo", U'\u201D'},  {"bdquo", U'\u201E'},  {"dagger", U'\u2020'}, {"Dagger", U'\u2021'},
        {"bull", U'\u2022'},   {"hellip", U'\u2026'}, {"permil", U'\u2030'}, {"lsaquo", U'\u2039'},
        {"rsaquo", U'\u203A'}, {"euro", U'\u20AC'},   {"trade", U'\u2122'},
    };
    return entities;
}

// The text of unrtf's HTML body as UTF-8. unrtf ends each paragraph with "<br>" and a newline
// and wraps the text in <font> tags; anything else it might add is reported.
std::optional<std::string> HtmlBodyText(std::string_view html) {
    const std::size_t open = html.find("<body>");
    const std::size_t close = html.rfind("</body>");
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        ADD_FAILURE() << "no <body> in unrtf's output:\n" << html;
        return std::nullopt;
    }
    const std::string_view body = html.substr(open + 6, close - open - 6);
    std::string text;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '<') {
            std::size_t end = body.find('>', i);
            if (end == std::string_view::npos) {
                ADD_FAILURE() << "unclosed tag in unrtf's output";
                return std::nullopt;
            }
            const std::string_view tag = body.substr(i + 1, end - i - 1);
            if (tag == "br") {
                text += '\n';
                // The newline after <br> is unrtf's layout, not another line.
                if (end + 1 < body.size() && body[end + 1] == '\n') {
                    ++end;
                }
            } else if (!tag.starts_with("font ") && tag != "/font") {
                ADD_FAILURE() << "unexpected tag <" << tag << "> in unrtf's output";
                return std::nullopt;
            }
            i = end;
        } else if (body[i] == '&') {
            const std::size_t end = body.find(';', i);
            if (end == std::string_view::npos) {
                ADD_FAILURE() << "unterminated entity in unrtf's output";
                return std::nullopt;
            }
            const std::string_view name = body.substr(i + 1, end - i - 1);
            if (name.starts_with('#')) {
                AppendUtf8(static_cast<char32_t>(std::stoul(std::string(name.substr(1)))), text);
            } else if (const auto found = NamedEntities().find(name);
                       found != NamedEntities().end()) {
                AppendUtf8(found->second, text);
            } else {
                ADD_FAILURE() << "unknown entity &" << name << "; in unrtf's output";
                return std::nullopt;
            }
            i = end;
        } else {
            text += body[i];
        }
    }
    return text;
}

// Opens the document with unrtf, a reader that shares no code with ours.
std::optional<std::string> ReadWithUnrtf(const std::string& document) {
    std::string path = testing::TempDir() + "rtfwriter-XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd < 0) {
        ADD_FAILURE() << "cannot create a temporary file in " << testing::TempDir();
        return std::nullopt;
    }
    const bool written =
        ::write(fd, document.data(), document.size()) == static_cast<ssize_t>(document.size());
    ::close(fd);

    std::string html;
    int status = -1;
    if (written) {
        const std::string command = "unrtf --html '" + path + "' 2>/dev/null";
        if (FILE* pipe = popen(command.c_str(), "r")) {
            char buffer[4096];
            std::size_t n = 0;
            while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
                html.append(buffer, n);
            }
            status = pclose(pipe);
        }
    }
    std::remove(path.c_str());

    if (!written) {
        ADD_FAILURE() << "cannot write " << path;
        return std::nullopt;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << "unrtf failed (status " << status
                      << "); it comes with Debian's unrtf package";
        return std::nullopt;
    }
    return HtmlBodyText(html);
}

struct ReadBackCase {
    const char* name;
    std::string text;
};

std::string ControlBytes() {
    std::string bytes = ByteRange(0x01, 0x1F) + "\x7F";
    std::erase_if(bytes, [](char c) { return c == '\r' || c == '\n'; });
    return bytes;
}

// unrtf folds a run of spaces into one, and loses a whole run of escaped bytes when 0x98, the
// one byte without a character, is among them. So these texts keep their spaces single and
// leave out 0x98; both are checked in the document instead.
const ReadBackCase kReadBackCases[] = {
    {"Latin", "The quick brown fox jumps over the lazy dog."},
    {"Cyrillic", "\xC6\xF3\xF0\xED\xE0\xEB \xF1\xEE\xE1\xFB\xF2\xE8\xE9 \xB8\xA8"},
    {"PrintableAscii", ByteRange(0x20, 0x7E)},
    {"RtfLookalikes", "C:\\par\\tab {\\b bold} \\'41 {{}} \\\\server\\"},
    {"EveryCharacterOfTheUpperHalf", ByteRange(0x80, 0x97) + ByteRange(0x99, 0xFF)},
    {"ControlBytes", ControlBytes()},
    {"CrLfLines", "one\r\ntwo\r\nthree"},
    {"BareLfLines", "one\ntwo\nthree"},
    {"BareCrLines", "one\rtwo\rthree"},
    {"MixedBreaks", "a\r\n\nb\r\rc\n\rd"},
    {"EmptyLines", "\r\n\r\nmiddle\r\n\r\n"},
    {"DigitsAndSpaceAfterBreaks", "1\r\n2\n3\r4\r\n 5"},
    {"EndsWithCrLf", "last\r\n"},
    {"EndsWithBareCr", "last\r"},
    {"OnlyBreak", "\r\n"},
    {"Empty", ""},
};

void PrintTo(const ReadBackCase& c, std::ostream* os) {
    *os << c.name;
}

class RtfReadBackTest : public testing::TestWithParam<ReadBackCase> {};

TEST_P(RtfReadBackTest, UnrtfShowsEveryCharacterAndLine) {
    const std::string& text = GetParam().text;
    const std::optional<std::string> shown = ReadWithUnrtf(Document(text));
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(*shown, AsShown(text));
}

INSTANTIATE_TEST_SUITE_P(Texts, RtfReadBackTest, testing::ValuesIn(kReadBackCases),
                         [](const testing::TestParamInfo<ReadBackCase>& row) {
                             return std::string(row.param.name);
                         });

// The text part of a document: what follows the font size that opens it, up to the closing
// brace.
std::string_view Body(std::string_view document) {
    const std::string_view opening = "MS Sans Serif;}}";
    const std::string_view size = "\\fs16 ";
    const std::size_t font = document.find(opening);
    const std::size_t start = document.find(size, font);
    if (font == std::string_view::npos || start == std::string_view::npos ||
        !document.ends_with('}')) {
        ADD_FAILURE() << "not one of our documents:\n" << document;
        return {};
    }
    const std::size_t first = start + size.size();
    return document.substr(first, document.size() - 1 - first);
}

// Bytes unrtf cannot show as they are, so the document itself is checked.
TEST(RtfWriterTest, WritesWhatUnrtfCannotShow) {
    const struct {
        const char* name;
        std::string text;
        std::string_view body;
    } cases[] = {
        {"nul, undefined 0x98 and escape, in lower-case hex", "\0\x98\x1B\xAF"s,
         "\\'00\\'98\\'1b\\'af"},
        {"runs of spaces", "  a   b  ", "  a   b  "},
        {"runs of spaces around a break", "a  \r\n  b", "a  \\par\r\n  b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Body(Document(c.text)), c.body);
    }
}

std::size_t FirstDifference(std::string_view a, std::string_view b) {
    return static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first -
                                    a.begin());
}

TEST(RtfWriterTest, LargeRandomTextIsWellFormedAndReadsBack) {
    std::random_device device;
    const std::uint32_t seed =
        std::getenv("QUILLMERE_SEED")
            ? static_cast<std::uint32_t>(std::stoul(std::getenv("QUILLMERE_SEED")))
            : device();
    SCOPED_TRACE("seed " + std::to_string(seed) +
                 " (rerun with QUILLMERE_SEED=" + std::to_string(seed) + ")");
    std::mt19937 random(seed);

    // Weighted towards the bytes that are not written as themselves, line breaks most of all, so CR
    // LF pairs land on every kind of boundary inside the writer.
    const std::string awkward = "\r\n\r\n\r\n\\{}  \0\x98\x7F\t"s;
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<int> anyByte(0, 255);
    std::uniform_int_distribution<std::size_t> pick(0, awkward.size() - 1);
    std::string text(3 * 1024 * 1024 + 17, '\0');
    for (char& c : text) {
        c = kind(random) < 4 ? awkward[pick(random)] : static_cast<char>(anyByte(random));
    }

    const std::string document = Document(text);
    EXPECT_TRUE(document == PlainRtf(text)) << "not the document written a byte at a time";
    const StrictRtfResult decoded = ReadStrictRtf(document);
    ASSERT_EQ(decoded.error, "") << "at document offset " << decoded.offset;
    const std::string expected = JoinedLines(text);
    const std::size_t at = FirstDifference(decoded.text, expected);
    EXPECT_EQ(at, expected.size()) << "decoded " << decoded.text.size() << " bytes, expected "
                                   << expected.size() << "; they differ from byte " << at;
}

// Journal-like text: long runs of Latin and Cyrillic, which the writer takes several bytes at a
// time, broken now and then by every kind of byte it must not.
TEST(RtfWriterTest, JournalLikeTextReadsBack) {
    const std::uint32_t seed = journal_test::TestSeed();
    SCOPED_TRACE(journal_test::SeedTrace(seed));
    std::mt19937 random(seed);
    const std::string awkward = "\r\n\\{}\0\x98\x7F\t\x01"s;
    std::string text(256 * 1024 + 3, ' ');
    for (char& c : text) {
        const auto r = random();
        c = r % 64 == 0  ? awkward[(r >> 8) % awkward.size()]
            : r % 2 == 0 ? static_cast<char>(0xC0 + (r >> 8) % 64)
                         : static_cast<char>(0x20 + (r >> 8) % 95);
    }

    const std::string document = Document(text);
    EXPECT_TRUE(document == PlainRtf(text)) << "not the document written a byte at a time";
    const StrictRtfResult decoded = ReadStrictRtf(document);
    ASSERT_EQ(decoded.error, "") << "at document offset " << decoded.offset;
    const std::string expected = JoinedLines(text);
    const std::size_t at = FirstDifference(decoded.text, expected);
    EXPECT_EQ(at, expected.size()) << "they differ from byte " << at;
}

// A text fed in random pieces, empty ones and single CRs and LFs among them, so that CR LF pairs
// fall across every kind of piece edge.
TEST(RtfStreamWriterTest, AnySplitGivesWriteRtfsDocument) {
    const std::uint32_t seed = journal_test::TestSeed();
    SCOPED_TRACE(journal_test::SeedTrace(seed));
    std::mt19937 random(seed);
    const std::string awkward = "\r\n\r\n\r\\{}a\0\xE0"s;
    std::uniform_int_distribution<std::size_t> pick(0, awkward.size() - 1);
    std::uniform_int_distribution<std::size_t> length(0, 3000);
    for (int round = 0; round < 300; ++round) {
        std::string text(round % 50 == 0 ? 200 * 1024 : length(random), '\0');
        for (char& c : text) {
            c = awkward[pick(random)];
        }
        const std::size_t longestPiece = round % 2 == 0 ? 3 : 70 * 1024;
        std::uniform_int_distribution<std::size_t> pieceLength(0, longestPiece);
        StringSink sink;
        RtfStreamWriter writer(sink);
        ASSERT_TRUE(writer.begin());
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t n = std::min(text.size() - at, pieceLength(random));
            ASSERT_TRUE(writer.feed(std::string_view(text).substr(at, n)));
            at += n;
        }
        ASSERT_TRUE(writer.finish());
        const std::string expected = Document(text);
        ASSERT_EQ(sink.bytes().size(), expected.size()) << "round " << round;
        ASSERT_EQ(FirstDifference(sink.bytes(), expected), expected.size()) << "round " << round;
    }
}

TEST(RtfStreamWriterTest, WritesNothingAfterTheSinkFails) {
    const std::string line = "\xC6\xF3 {x}\\ line\r\n";
    std::string text;
    while (text.size() < 256 * 1024) {
        text += line;
    }
    const std::string full = Document(text);
    for (const std::size_t limit : {std::size_t{0}, full.size() / 3, full.size() - 1}) {
        SCOPED_TRACE("sink fails after " + std::to_string(limit) + " bytes");
        FailingSink sink(limit);
        RtfStreamWriter writer(sink);
        bool ok = writer.begin();
        for (std::size_t at = 0; at < text.size(); at += line.size()) {
            ok = writer.feed(std::string_view(text).substr(at, line.size())) && ok;
        }
        ok = writer.finish() && ok;
        EXPECT_FALSE(ok);
        EXPECT_EQ(sink.writesAfterFailure(), 0);
        EXPECT_TRUE(full.starts_with(sink.accepted()));
    }
}

// Every form of the escaping loop this machine runs, alone and on threads with pieces small
// enough that their seams fall everywhere.
struct RtfWay {
    Isa isa;
    unsigned threads;
    std::size_t pieceBytes;
};

std::vector<RtfWay> RtfWays() {
    std::vector<RtfWay> ways;
    for (const Isa isa : RunnableIsas()) {
        ways.push_back({isa, 1, kRtfPieceBytes});
        ways.push_back({isa, 3, 5});
        ways.push_back({isa, 2, 17});
        ways.push_back({isa, 4, 4096});
    }
    return ways;
}

std::string WayName(const testing::TestParamInfo<RtfWay>& info) {
    return std::string(IsaName(info.param.isa)) + "_threads" + std::to_string(info.param.threads) +
           "_piece" + std::to_string(info.param.pieceBytes);
}

class RtfWayTest : public testing::TestWithParam<RtfWay> {
protected:
    RtfWork Work() const { return {GetParam().isa, GetParam().threads, GetParam().pieceBytes}; }

    std::string DocumentOf(std::string_view text) const {
        StringSink sink;
        EXPECT_TRUE(WriteRtf(text, sink, Work()));
        return sink.bytes();
    }
};

// Plain bytes are copied in runs, and Cyrillic ones escaped in runs: every byte, at every place
// in and around such runs, and a CR LF across one, gives the document written a byte at a time.
TEST_P(RtfWayTest, EveryByteAnywhereInARunGivesTheByteAtATimeDocument) {
    const std::string runs[] = {"The quick brown fox jumps over the lazy dog 0123456789",
                                std::string(40, '\xE0'),
                                "\xC0\xC1\xC2 abc \xF0\xF1\xF2\xF3\xF4 defgh \xFF\xEE\xC0\xC1\xC2 "
                                "abc \xF0\xF1\xF2\xF3\xF4 defgh \xFF\xEE"};
    for (const std::string& run : runs) {
        for (unsigned byte = 0; byte < 256; ++byte) {
            for (std::size_t at = 0; at <= 36; ++at) {
                std::string text = run.substr(0, 40);
                text.insert(at, 1, static_cast<char>(byte));
                ASSERT_EQ(DocumentOf(text), PlainRtf(text)) << "byte " << byte << " at " << at;
            }
        }
        for (std::size_t at = 0; at <= 36; ++at) {
            std::string text = run.substr(0, 40);
            text.insert(at, "\r\n");
            ASSERT_EQ(DocumentOf(text), PlainRtf(text)) << "CR LF at " << at;
            ASSERT_EQ(DocumentOf(text.substr(0, at + 1)), PlainRtf(text.substr(0, at + 1)))
                << "a text ending in a CR at " << at;
        }
    }
}

// Journal-like text of `size` bytes: runs of Latin and of Cyrillic of every length broken now
// and then by every kind of byte the runs must not take.
std::string JournalLikeText(std::mt19937& random, std::size_t size) {
    const std::string awkward = "\r\n\r\n\\{}\0\x98\x7F\t\x01"s;
    std::string text;
    while (text.size() < size) {
        const auto r = random();
        const std::size_t run = r % 41;
        for (std::size_t i = 0; i < run; ++i) {
            text += (r >> 8) % 2 == 0 ? static_cast<char>(0x80 + random() % 128)
                                      : static_cast<char>(0x20 + random() % 95);
        }
        text += awkward[(r >> 16) % awkward.size()];
    }
    return text;
}

// Writes the whole document of `text`, fed in random pieces of up to `longestFeed` bytes.
bool FedInPieces(RtfStreamWriter& writer, std::string_view text, std::size_t longestFeed,
                 std::mt19937& random) {
    if (!writer.begin()) {
        return false;
    }
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t n = std::min(text.size() - at, random() % (longestFeed + 1));
        if (!writer.feed(text.substr(at, n))) {
            return false;
        }
        at += n;
    }
    return writer.finish();
}

// Journal-like text fed in random pieces, so that CR LF pairs fall across every kind of seam.
TEST_P(RtfWayTest, JournalLikeTextFedInPiecesGivesTheByteAtATimeDocument) {
    const std::uint32_t seed = journal_test::TestSeed();
    SCOPED_TRACE(journal_test::SeedTrace(seed));
    std::mt19937 random(seed);
    for (int round = 0; round < 20; ++round) {
        const std::string text =
            JournalLikeText(random, round % 5 == 0 ? 300 * 1024 : random() % 5000);
        const std::size_t longestFeed = round % 2 == 0 ? 5 : 70 * 1024;
        StringSink sink;
        RtfStreamWriter writer(sink, Work());
        ASSERT_TRUE(FedInPieces(writer, text, longestFeed, random));
        const std::string expected = PlainRtf(text);
        ASSERT_EQ(sink.bytes().size(), expected.size()) << "round " << round;
        ASSERT_EQ(FirstDifference(sink.bytes(), expected), expected.size()) << "round " << round;
    }
}

// With no memory for another piece, the pieces handed over are written and the rest of the
// text is escaped on the feeding thread: the document does not change.
TEST_P(RtfWayTest, NoMemoryForAPieceWritesTheRestOnTheFeedingThread) {
    if (GetParam().threads == 1) {
        GTEST_SKIP() << "one thread writes everything itself";
    }
    const std::uint32_t seed = journal_test::TestSeed();
    SCOPED_TRACE(journal_test::SeedTrace(seed));
    std::mt19937 random(seed);
    for (const int piecesHad : {0, 1, 3}) {
        for (const std::size_t longestFeed : {std::size_t{5}, std::size_t{70 * 1024}}) {
            const std::string text = JournalLikeText(random, 20 * GetParam().pieceBytes + 5000);
            StringSink sink;
            // A piece's text takes a byte more than a piece: room for the LF of a CR LF.
            const ScopedArrayAllocationFault fault(GetParam().pieceBytes + 1, piecesHad);
            RtfStreamWriter writer(sink, Work());
            ASSERT_TRUE(FedInPieces(writer, text, longestFeed, random));
            if (piecesHad == 0) {
                // The first piece is always new; later ones may be pieces written and reused.
                EXPECT_EQ(fault.refused(), 1);
            }
            const std::string expected = PlainRtf(text);
            ASSERT_EQ(sink.bytes().size(), expected.size()) << "after " << piecesHad << " pieces";
            ASSERT_EQ(FirstDifference(sink.bytes(), expected), expected.size())
                << "after " << piecesHad << " pieces";
        }
    }
}

// A CR ending one feed, its LF opening the next, then another LF: two breaks, however the
// pieces gather the feeds (the second LF must not meet the CR as a CR LF).
TEST_P(RtfWayTest, AnLfAfterACrLfSplitAcrossFeedsIsABreakOfItsOwn) {
    const std::string before(5000, 'x');
    for (const auto& feeds : {std::vector<std::string>{before + "a\r", "", "\n", "\nb"},
                              std::vector<std::string>{before + "a\r", "\n", "\n\r", "\nb"},
                              std::vector<std::string>{before + "a\r", "\n\n", "b"}}) {
        std::string text;
        StringSink sink;
        RtfStreamWriter writer(sink, Work());
        ASSERT_TRUE(writer.begin());
        for (const std::string& feed : feeds) {
            text += feed;
            ASSERT_TRUE(writer.feed(feed));
        }
        ASSERT_TRUE(writer.finish());
        EXPECT_TRUE(sink.bytes() == PlainRtf(text)) << "feeds ending " << feeds.back().size();
    }
}

TEST_P(RtfWayTest, StopsAtTheFirstFailedWrite) {
    std::string text;
    while (text.size() < 512 * 1024) {
        text += "\xC6\xF3\xF0\xED\xE0\xEB {x}\\ line\r\n";
    }
    const std::string full = DocumentOf(text);
    ASSERT_GT(full.size(), 2 * text.size());

    for (const std::size_t limit :
         {std::size_t{0}, std::size_t{1}, full.size() / 2, full.size() - 1, full.size()}) {
        SCOPED_TRACE("sink fails after " + std::to_string(limit) + " of " +
                     std::to_string(full.size()) + " bytes");
        FailingSink sink(limit);
        const bool ok = WriteRtf(text, sink, Work());
        EXPECT_EQ(ok, limit >= full.size());
        EXPECT_EQ(ok, !sink.failed());
        EXPECT_EQ(sink.writesAfterFailure(), 0);
        EXPECT_TRUE(full.starts_with(sink.accepted()));
        if (ok) {
            EXPECT_EQ(sink.accepted(), full);
        }
    }
}

// A text read block by block, in blocks of a few bytes so that the pieces' seams fall between
// every kind of byte; from block `lostFrom` on it cannot be had, as when the journal changed.
class SmallBlocks final : public TextStore {
public:
    SmallBlocks(std::string text, std::size_t blockBytes)
        : text_(std::move(text)), blockBytes_(blockBytes) {}

    std::size_t lostFrom = SIZE_MAX;

    std::uint64_t size() const override { return text_.size(); }
    std::size_t blockCount() const override {
        return (text_.size() + blockBytes_ - 1) / blockBytes_;
    }
    std::uint64_t blockStart(std::size_t block) const override {
        return std::min(block * blockBytes_, text_.size());
    }
    std::size_t blockOf(std::uint64_t pos) const override {
        return static_cast<std::size_t>(pos) / blockBytes_;
    }
    bool readBlocks(std::size_t first, std::size_t count, std::string& out,
                    Scratch&) const override {
        if (first + count > lostFrom) {
            return false;
        }
        const auto begin = static_cast<std::size_t>(blockStart(first));
        out.append(text_, begin, static_cast<std::size_t>(blockStart(first + count)) - begin);
        return true;
    }

private:
    std::string text_;
    std::size_t blockBytes_;
};

// Read through a store, on every core: the document is the one written a byte at a time, with
// CR LF pairs across the seams of blocks and pieces, for a text kept whole and one read block
// by block.
TEST_P(RtfWayTest, TextReadThroughAStoreGivesTheByteAtATimeDocument) {
    const std::uint32_t seed = journal_test::TestSeed();
    SCOPED_TRACE(journal_test::SeedTrace(seed));
    std::mt19937 random(seed);
    for (const std::size_t blockBytes : {1u, 2u, 7u, 100u}) {
        for (int round = 0; round < 4; ++round) {
            const std::string text = JournalLikeText(random, 100 + random() % 3000);
            const auto store = std::make_shared<SmallBlocks>(text, blockBytes);
            TextReader reader(store);
            StringSink sink;
            std::vector<std::uint64_t> told;
            const RtfOutcome outcome = WriteRtf(
                reader, sink,
                [&](std::uint64_t written) {
                    told.push_back(written);
                    return true;
                },
                Work());
            ASSERT_EQ(outcome, RtfOutcome::kWritten);
            const std::string expected = PlainRtf(text);
            ASSERT_EQ(FirstDifference(sink.bytes(), expected), expected.size())
                << blockBytes << "-byte blocks, round " << round;
            ASSERT_TRUE(std::is_sorted(told.begin(), told.end()));
            EXPECT_EQ(told.back(), text.size());
        }
    }
    std::string bytes = JournalLikeText(random, 300 * 1024);
    const auto whole = std::make_shared<TextInMemory>(
        std::shared_ptr<const char>(std::shared_ptr<const char>(), bytes.data()), bytes.size());
    TextReader reader(whole);
    StringSink sink;
    ASSERT_EQ(WriteRtf(reader, sink, {}, Work()), RtfOutcome::kWritten);
    EXPECT_TRUE(sink.bytes() == PlainRtf(bytes)) << "a text kept whole";
}

// Stopped, lost or refused part way, the document ends there: nothing is written after.
TEST_P(RtfWayTest, TextReadThroughAStoreStopsPartWay) {
    const std::string line = "\xC6\xF3 {x}\\ line\r\n";
    std::string text;
    while (text.size() < 4000) {
        text += line;
    }
    const std::string full = PlainRtf(text);

    const auto store = std::make_shared<SmallBlocks>(text, 16);
    {
        TextReader reader(store);
        StringSink sink;
        const RtfOutcome outcome = WriteRtf(
            reader, sink, [](std::uint64_t written) { return written < 2000; }, Work());
        EXPECT_EQ(outcome, RtfOutcome::kStopped);
        EXPECT_LT(sink.bytes().size(), full.size());
        EXPECT_TRUE(full.starts_with(sink.bytes()));
    }
    {
        store->lostFrom = 100;
        TextReader reader(store);
        StringSink sink;
        EXPECT_EQ(WriteRtf(reader, sink, {}, Work()), RtfOutcome::kTextLost);
        EXPECT_TRUE(reader.failed()) << "the reader tells of the loss";
        EXPECT_TRUE(full.starts_with(sink.bytes()));
        store->lostFrom = SIZE_MAX;
    }
    for (const std::size_t limit : {std::size_t{0}, full.size() / 2, full.size() - 1}) {
        SCOPED_TRACE("sink fails after " + std::to_string(limit) + " bytes");
        TextReader reader(store);
        FailingSink sink(limit);
        EXPECT_EQ(WriteRtf(reader, sink, {}, Work()), RtfOutcome::kSinkFailed);
        EXPECT_EQ(sink.writesAfterFailure(), 0);
        EXPECT_TRUE(full.starts_with(sink.accepted()));
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, RtfWayTest, testing::ValuesIn(RtfWays()), WayName);

}  // namespace
}  // namespace journal
