#include "convert/Converter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "journal/Cp1251.h"
#include "journal/JournalDecoder.h"
#include "journal/RtfWriter.h"
#include "journal/TestSeed.h"
#include "support/FailingSink.h"
#include "support/JournalFiles.h"
#include "support/PipeWriter.h"
#include "support/ScopedSignalAction.h"
#include "support/StringSink.h"

namespace {

using convert::Encoding;
using convert::Format;
using convert::Outcome;

// Mostly in-step units, with what throws the scan out of step, zeros, unmapped letters and line
// breaks of each kind mixed in, so that window edges fall on every kind of step.
std::string RandomJournal(std::mt19937& random, std::size_t units) {
    std::string bytes;
    std::uniform_int_distribution<int> kind(0, 99);
    std::uniform_int_distribution<int> anyByte(0, 255);
    for (std::size_t i = 0; i < units; ++i) {
        const int k = kind(random);
        const auto any = static_cast<char>(anyByte(random));
        if (k < 50) {
            bytes += JournalBytes(std::u16string(1, static_cast<char16_t>(0x20 + k)));
        } else if (k < 75) {
            bytes += JournalBytes(std::u16string(1, static_cast<char16_t>(0x0410 + k)));
        } else if (k < 80) {
            bytes += JournalBytes(u"\r\n");
        } else if (k < 83) {
            bytes += JournalBytes(u"ё\r");
        } else if (k < 84) {
            bytes += JournalBytes(std::u16string(1, u'\0'));
        } else if (k < 90) {
            bytes += any;
        } else if (k < 95) {
            bytes += k % 2 == 0 ? '\x0D' : '\x0A';
        } else {
            bytes += JournalBytes(u"\n");
        }
    }
    return bytes;
}

struct Converted {
    Outcome outcome = Outcome::Converted;
    std::string bytes;
    std::vector<std::string> messages;
    int error = 0;  // the stream's, for a stream
};

class ConverterTest : public testing::Test {
protected:
    std::string write(const std::string& bytes) {
        WriteFile(path(), bytes);
        return path().toStdString();
    }
    QString path() const { return dir.filePath("journal.dat"); }

    Converted convert(Format format, Encoding encoding, std::size_t window,
                      journal::ByteSink* sink = nullptr,
                      const std::function<void()>& onReport = {}) {
        posixio::MappedFile file;
        EXPECT_EQ(file.map(path().toStdString()), posixio::MappedFile::Status::Mapped);
        Converted result;
        StringSink own;
        result.outcome = convert::ConvertJournal(
            file, format, encoding, sink != nullptr ? *sink : own,
            [&](std::string_view m) {
                result.messages.emplace_back(m);
                if (onReport) {
                    onReport();
                }
            },
            window);
        result.bytes = own.bytes();
        return result;
    }

    // The same conversion of a stream read from `fd`.
    static Converted convertStream(int fd, Format format, Encoding encoding, std::size_t window,
                                   journal::ByteSink* sink = nullptr) {
        posixio::StreamReader stream(fd);
        Converted result;
        StringSink own;
        result.outcome = convert::ConvertStream(
            stream, format, encoding, sink != nullptr ? *sink : own,
            [&](std::string_view m) { result.messages.emplace_back(m); }, window);
        result.bytes = own.bytes();
        result.error = stream.error();
        return result;
    }

    // `bytes` through a pipe, written in pieces of 1 to `largestPiece` bytes.
    static Converted convertPiped(const std::string& bytes, std::size_t largestPiece,
                                  std::uint32_t seed, Format format, Encoding encoding,
                                  std::size_t window) {
        PipeWriter writer(bytes, largestPiece, seed);
        return convertStream(writer.readEnd(), format, encoding, window);
    }

    QTemporaryDir dir;
    // A conversion that stops early leaves its writer writing into a pipe nobody reads.
    ScopedSignalAction ignorePipe{SIGPIPE, SIG_IGN};
};

TEST_F(ConverterTest, AnyWindowGivesTheShownTextInEachForm) {
    const std::uint32_t seed = journal_test::TestSeed();
    SCOPED_TRACE(journal_test::SeedTrace(seed));
    std::mt19937 random(seed);
    for (int round = 0; round < 12; ++round) {
        const std::string bytes = RandomJournal(random, round == 0 ? 60000 : 3000);
        write(bytes);
        std::vector<std::string> expectedMessages;
        std::vector<char> decoded(journal::DecodedCapacity(bytes.size()));
        const std::size_t written = journal::DecodeJournalExact(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
            decoded.data(), [&](std::string_view m) { expectedMessages.emplace_back(m); });
        const std::string shown(journal::ShownPart(std::string_view(decoded.data(), written)));
        std::string utf8(journal::Utf8Capacity(shown.size()), '\0');
        utf8.resize(journal::Cp1251ToUtf8(shown, utf8.data()));
        StringSink rtf;
        ASSERT_TRUE(journal::WriteRtf(shown, rtf));

        for (const std::size_t window : {std::size_t{2}, std::size_t{3}, std::size_t{7},
                                         std::size_t{640}, convert::kWindowBytes}) {
            SCOPED_TRACE("round " + std::to_string(round) + ", window " + std::to_string(window));
            const Converted cp1251 = convert(Format::Text, Encoding::Cp1251, window);
            EXPECT_EQ(cp1251.outcome, Outcome::Converted);
            EXPECT_EQ(cp1251.bytes, shown);
            EXPECT_EQ(cp1251.messages, expectedMessages);
            EXPECT_EQ(convert(Format::Text, Encoding::Utf8, window).bytes, utf8);
            EXPECT_EQ(convert(Format::Rtf, Encoding::Utf8, window).bytes, rtf.bytes());
        }
    }
}

// A stream gives what the file gives, whatever sizes its reads come in: the scan's state is
// carried from one buffer to the next.
TEST_F(ConverterTest, StreamInAnyPiecesGivesWhatTheFileGives) {
    const std::uint32_t seed = journal_test::TestSeed();
    SCOPED_TRACE(journal_test::SeedTrace(seed));
    std::mt19937 random(seed);
    for (int round = 0; round < 4; ++round) {
        const std::string bytes = RandomJournal(random, 3000);
        write(bytes);
        for (const std::size_t window :
             {std::size_t{2}, std::size_t{7}, std::size_t{640}, convert::kWindowBytes}) {
            for (const std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{4096}}) {
                SCOPED_TRACE("round " + std::to_string(round) + ", window " +
                             std::to_string(window) + ", pieces up to " + std::to_string(piece));
                // The cheap form with every piece size, the others with the middling one.
                const Converted file = convert(Format::Text, Encoding::Cp1251, window);
                const Converted stream =
                    convertPiped(bytes, piece, seed + 1, Format::Text, Encoding::Cp1251, window);
                EXPECT_EQ(stream.outcome, Outcome::Converted);
                EXPECT_EQ(stream.bytes, file.bytes);
                EXPECT_EQ(stream.messages, file.messages);
                if (piece == 5) {
                    for (const Format format : {Format::Text, Format::Rtf}) {
                        EXPECT_EQ(
                            convertPiped(bytes, piece, seed + 2, format, Encoding::Utf8, window)
                                .bytes,
                            convert(format, Encoding::Utf8, window).bytes);
                    }
                }
            }
        }
    }
}

// Journals whose steps fall across the edge of the first buffer, of kEdgeWindow bytes.
constexpr std::size_t kEdgeWindow = 16;

struct EdgeCase {
    const char* name;
    std::string bytes;

    friend void PrintTo(const EdgeCase& row, std::ostream* os) { *os << row.name; }
};

class StreamEdgeTest : public ConverterTest, public testing::WithParamInterface<EdgeCase> {};

TEST_P(StreamEdgeTest, GivesWhatTheWholeJournalDecodesTo) {
    const std::string& bytes = GetParam().bytes;
    std::vector<std::string> expectedMessages;
    std::vector<char> decoded(journal::DecodedCapacity(bytes.size()));
    const std::size_t written = journal::DecodeJournalExact(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()),
        decoded.data(), [&](std::string_view m) { expectedMessages.emplace_back(m); });
    const std::string_view shown = journal::ShownPart(std::string_view(decoded.data(), written));
    // One byte at a time and all at once: the buffer's edge is where it falls either way.
    for (const std::size_t piece : {std::size_t{1}, bytes.size()}) {
        const Converted stream =
            convertPiped(bytes, piece, 1, Format::Text, Encoding::Cp1251, kEdgeWindow);
        EXPECT_EQ(stream.outcome, Outcome::Converted);
        EXPECT_EQ(stream.bytes, shown);
        EXPECT_EQ(stream.messages, expectedMessages);
    }
}

// A stray byte puts the scan on even positions, where a unit's high byte can be the first byte
// past the buffer; a CR (0x0D) or LF (0x0A) the scan stands on is a line marker, stepping 6 or 5
// bytes on.
INSTANTIATE_TEST_SUITE_P(
    AcrossTheBuffer, StreamEdgeTest,
    testing::Values(
        EdgeCase{"UnitAcrossTheEdge", "\x01" + JournalBytes(u"abcdefgЖж\r\nend")},
        EdgeCase{"UndecodableUnitAcrossTheEdge", "\x01" + JournalBytes(u"abcdefgёж")},
        // The CR at 13 steps to 19, a unit's high byte; 16 and 17 are never read by the scan.
        // Read from 16 or 20 instead, the 0x04 at 17 would give a letter or 'a' be lost.
        EdgeCase{"LineMarkerAcrossTheEdge", JournalBytes(u"abcdef") + "\x01" +
                                                JournalBytes(u"\r\n") + "\x04" +
                                                JournalBytes(u"after Ж")},
        // An LF steps 5 on: from 13 to 18, a unit's high byte; 15 and 16 are never read.
        EdgeCase{"LineFeedMarkerAcrossTheEdge", JournalBytes(u"abcdef") + "\x01" +
                                                    JournalBytes(u"\n") + "\x10\x10" +
                                                    JournalBytes(u"\u0004after Ж")},
        // The marker at 15 steps past the journal's end.
        EdgeCase{"LineMarkerPastTheEnd", JournalBytes(u"abcdefg") + std::string("\x01\x0D\x00", 3)},
        EdgeCase{"OddTrailingByte", JournalBytes(u"abcdefgЖ") + "A"},
        EdgeCase{"ZeroBeforeTheEdge", JournalBytes(std::u16string_view(u"abc\0defgёж", 11))}),
    [](const testing::TestParamInfo<EdgeCase>& row) { return std::string(row.param.name); });

TEST_F(ConverterTest, EmptyStreamIsToldBeforeAnythingIsWritten) {
    const Converted stream = convertPiped("", 1, 1, Format::Rtf, Encoding::Utf8, 64);
    EXPECT_EQ(stream.outcome, Outcome::Empty);
    EXPECT_EQ(stream.bytes, "");
}

// A connection reset under the reader, after the journal's first buffers were converted.
TEST_F(ConverterTest, ReadErrorMidStreamFails) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const std::string bytes = JournalBytes(LogLines(2000));
    ASSERT_EQ(::write(ends[0], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // A peer that goes with bytes of ours unread resets the connection: its bytes are read
    // first, then the read fails.
    ASSERT_EQ(::write(ends[1], "x", 1), 1);
    ::close(ends[0]);
    const Converted stream = convertStream(ends[1], Format::Text, Encoding::Cp1251, 64);
    ::close(ends[1]);
    EXPECT_EQ(stream.outcome, Outcome::ReadFailed);
    EXPECT_EQ(stream.error, ECONNRESET);
    EXPECT_FALSE(stream.bytes.empty());
}

std::atomic<int> interruptions = 0;
void CountInterruption(int) {
    interruptions.fetch_add(1);
}

// Whether thread `tid` of this process is asleep.
bool Asleep(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The state follows the command's closing parenthesis.
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

// A signal handled without SA_RESTART, sent each time the reader waits on an empty pipe, makes
// its read fail with EINTR; the read is tried again and nothing is lost.
TEST_F(ConverterTest, StreamReadsOnThroughInterruptions) {
    ScopedSignalAction handled(SIGUSR1, CountInterruption);
    ASSERT_TRUE(handled.applied());
    interruptions = 0;
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const std::string bytes = JournalBytes(u"Журнал\r\nline two ёж\r\nend");
    const pthread_t reader = ::pthread_self();
    const pid_t readerTid = ::gettid();
    std::atomic<bool> done = false;
    std::thread writer([&] {
        for (std::size_t at = 0; at < bytes.size(); at += 7) {
            // Once the reader has taken everything and sleeps, it sleeps in read().
            int unread = 1;
            while (!done.load() &&
                   (::ioctl(ends[1], FIONREAD, &unread) != 0 || unread > 0 || !Asleep(readerTid))) {
                std::this_thread::yield();
            }
            // Nothing is written until the signal is handled: data that came first would end the
            // wait without EINTR.
            const int before = interruptions.load();
            ::pthread_kill(reader, SIGUSR1);
            while (!done.load() && interruptions.load() == before) {
                std::this_thread::yield();
            }
            if (::write(ends[1], bytes.data() + at, std::min<std::size_t>(7, bytes.size() - at)) <
                0) {
                break;
            }
        }
        ::close(ends[1]);
    });
    const Converted stream = convertStream(ends[0], Format::Text, Encoding::Cp1251, 64);
    done = true;
    writer.join();
    ::close(ends[0]);
    write(bytes);
    const Converted file = convert(Format::Text, Encoding::Cp1251, 64);
    EXPECT_GT(interruptions.load(), 0);
    EXPECT_EQ(stream.outcome, Outcome::Converted) << std::strerror(stream.error);
    EXPECT_EQ(stream.bytes, file.bytes);
    EXPECT_EQ(stream.messages, file.messages);
}

TEST_F(ConverterTest, StreamStopsWhenTheSinkFails) {
    FailingSink sink(5);
    PipeWriter writer(JournalBytes(u"Hello, journal\r\nsecond line"), 3, 1);
    EXPECT_EQ(convertStream(writer.readEnd(), Format::Text, Encoding::Utf8, 8, &sink).outcome,
              Outcome::WriteFailed);
    EXPECT_EQ(sink.writesAfterFailure(), 0);
}

// A sink that does something to the journal the first time it is written to, between the
// first window and the second.
class MeddlingSink : public journal::ByteSink {
public:
    explicit MeddlingSink(std::function<void()> meddle) : meddle_(std::move(meddle)) {}
    bool write(std::string_view) override {
        if (meddle_) {
            std::exchange(meddle_, nullptr)();
        }
        return true;
    }

private:
    std::function<void()> meddle_;
};

struct MeddleCase {
    const char* name;
    void (*meddle)(const std::string& path);
    // At the journal's first report, in the middle of the first window's scan, rather than
    // between windows.
    bool duringScan;
    Outcome outcome;

    friend void PrintTo(const MeddleCase& row, std::ostream* os) { *os << row.name; }
};

void Shorten(const std::string& path) {
    ASSERT_EQ(::truncate(path.c_str(), 8192), 0);
}

void RewriteInPlace(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "X", 1, 1000), 1);
    ::close(fd);
}

void Append(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "X\0", 2), 2);
    ::close(fd);
}

class ConverterMeddledTest : public ConverterTest,
                             public testing::WithParamInterface<MeddleCase> {};

TEST_P(ConverterMeddledTest, FailsTheJournal) {
    std::u16string text = u"ё";
    while (text.size() < 128 * 1024) {
        text += u"a journal line\r\n";
    }
    const std::string journalPath = write(JournalBytes(text));
    const MeddleCase& c = GetParam();
    bool meddled = false;
    const auto meddleOnce = [&] {
        if (!std::exchange(meddled, true)) {
            c.meddle(journalPath);
        }
    };
    MeddlingSink sink(c.duringScan ? std::function<void()>() : meddleOnce);
    const Converted converted =
        convert(Format::Text, Encoding::Cp1251, c.duringScan ? convert::kWindowBytes : 4096, &sink,
                c.duringScan ? meddleOnce : std::function<void()>());
    EXPECT_TRUE(meddled);
    EXPECT_EQ(converted.outcome, c.outcome);
}

INSTANTIATE_TEST_SUITE_P(
    WhileConverting, ConverterMeddledTest,
    testing::Values(
        MeddleCase{"ShortenedUnderTheScan", Shorten, true, Outcome::ShortenedWhileRead},
        MeddleCase{"ShortenedBetweenWindows", Shorten, false, Outcome::ShortenedWhileRead},
        MeddleCase{"RewrittenInPlace", RewriteInPlace, false, Outcome::ChangedWhileRead},
        MeddleCase{"RewrittenUnderTheScan", RewriteInPlace, true, Outcome::ChangedWhileRead},
        MeddleCase{"Appended", Append, false, Outcome::ChangedWhileRead}),
    [](const testing::TestParamInfo<MeddleCase>& row) { return std::string(row.param.name); });

TEST_F(ConverterTest, StopsWhenTheSinkFails) {
    write(JournalBytes(u"Hello, journal\r\nsecond line"));
    for (const Format format : {Format::Text, Format::Rtf}) {
        FailingSink sink(5);
        EXPECT_EQ(convert(format, Encoding::Utf8, 8, &sink).outcome, Outcome::WriteFailed);
        EXPECT_EQ(sink.writesAfterFailure(), 0);
    }
}

}  // namespace
