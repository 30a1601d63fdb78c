// Runs the real quillmere-convert on journals in a temporary folder and checks everything it
// does: the bytes on standard output, the messages on standard error, the exit status, and every
// file the folder holds afterwards (so a leftover temporary file or a journal written over
// fails too).

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Version.h"
#include "convert/Converter.h"
#include "journal/RtfWriter.h"
#include "journal/TestSeed.h"
#include "support/JournalFiles.h"
#include "support/PipeWriter.h"
#include "support/ScopedSignalAction.h"
#include "support/StringSink.h"

namespace {

using Files = std::map<std::string, std::string>;

const std::u16string_view kText = u"Hi\r\nЖурнал ёж";
// What the viewer shows of kText: ё has no Windows-1251 byte in the decoder's table.
const std::u16string_view kShown = u"Hi\r\nЖурнал ?ж";
const std::string kShownUtf8 = "Hi\r\nЖурнал ?ж";
// A line on standard error about `subject`.
std::string Message(const std::string& subject, const std::string& message) {
    return "quillmere-convert: " + subject + ": " + message + "\n";
}

std::string CannotDecode(const std::string& journal) {
    return Message(journal, "Cannot decode 81");
}

std::string Journal() {
    return JournalBytes(kText);
}

std::string Rtf(std::u16string_view text) {
    StringSink sink;
    journal::WriteRtf(Cp1251(text), sink);
    return sink.bytes();
}

std::string UsageError(const std::string& problem) {
    return "quillmere-convert: " + problem +
           "\nTry 'quillmere-convert --help' for more information.\n";
}

struct RunCase {
    const char* name;
    Files journals;                // files in the folder before the run
    std::vector<QString> folders;  // folders made before the run
    std::vector<QString> arguments;
    std::string out{};
    std::string err{};
    int status = 0;
    Files written{};  // files the run adds; the journals must stay as they were
    bool outIsPrefix = false;
    const char* standardOutput = nullptr;  // a file standard output goes to instead of a pipe
    const char* standardInput = nullptr;   // a file in the folder standard input reads

    friend void PrintTo(const RunCase& row, std::ostream* os) { *os << row.name; }
};

const std::vector<RunCase>& RunCases() {
    static const std::vector<RunCase> cases = {
        {"TextUtf8ToStandardOutput",
         {{"a.dat", Journal()}},
         {},
         {"a.dat"},
         kShownUtf8,
         CannotDecode("a.dat")},
        {"TextUtf8Named",
         {{"a.dat", Journal()}},
         {},
         {"--encoding=UTF-8", "a.dat"},
         kShownUtf8,
         CannotDecode("a.dat")},
        {"TextCp1251",
         {{"a.dat", Journal()}},
         {},
         {"--encoding", "cp1251", "a.dat"},
         Cp1251(kShown),
         CannotDecode("a.dat")},
        {"RtfAsSaveWrites",
         {{"a.dat", Journal()}},
         {},
         {"--format=rtf", "a.dat"},
         Rtf(kShown),
         CannotDecode("a.dat")},
        // Nothing after the first zero is shown, but its characters are reported, as the
        // window reports them.
        {"ShownTextEndsAtFirstZero",
         {{"z.dat", JournalBytes(std::u16string_view(u"ab\0cё", 5))}},
         {},
         {"-e", "cp1251", "z.dat"},
         "ab",
         CannotDecode("z.dat")},
        // The first unit gives nothing, the second is a zero.
        {"RtfOfEmptyShownText",
         {{"z.dat", JournalBytes(std::u16string_view(u"\0\0ab", 4))}},
         {},
         {"-f", "rtf", "z.dat"},
         Rtf(u"")},
        {"OutputFile",
         {{"a.dat", Journal()}},
         {},
         {"-o", "a.txt", "a.dat"},
         "",
         CannotDecode("a.dat"),
         0,
         {{"a.txt", kShownUtf8}}},
        {"OutputDash",
         {{"a.dat", Journal()}},
         {},
         {"-o", "-", "a.dat"},
         kShownUtf8,
         CannotDecode("a.dat")},
        {"OutputFolderWithAnUnreadableJournal",
         {{"a.dat", Journal()}, {"b.dat", JournalBytes(u"Бб\r\n")}},
         {"out"},
         {"--output-dir", "out", "a.dat", "missing.dat", "b.dat"},
         "",
         CannotDecode("a.dat") + Message("missing.dat", "cannot open: No such file or directory"),
         1,
         {{"out/a.txt", kShownUtf8}, {"out/b.txt", "Бб\r\n"}}},
        {"OutputFileInAMissingFolder",
         {{"a.dat", Journal()}},
         {},
         {"-o", "none/a.txt", "a.dat"},
         "",
         Message("none/a.txt", "cannot create: No such file or directory"),
         1},
        {"StandardOutputFull",
         {{"a.dat", Journal()}},
         {},
         {"a.dat"},
         "",
         CannotDecode("a.dat") +
             Message("standard output", "cannot write: No space left on device"),
         1,
         {},
         false,
         "/dev/full"},
        {"OutputFolderMadeWhenMissing",
         {{"a.dat", Journal()}},
         {},
         {"--output-dir", "new/deeper", "a.dat"},
         "",
         CannotDecode("a.dat"),
         0,
         {{"new/deeper/a.txt", kShownUtf8}}},
        {"OutputFolderThatCannotBeMade",
         {{"a.dat", Journal()}, {"plain", "not a folder"}},
         {},
         {"--output-dir", "plain/out", "a.dat"},
         "",
         Message("plain/out", "cannot make the output folder: Not a directory"),
         1},
        {"OutputFolderRtf",
         {{"a.dat", Journal()}, {"notes", JournalBytes(u"x")}},
         {"out"},
         {"-d", "out/", "-f", "rtf", "a.dat", "notes"},
         "",
         CannotDecode("a.dat"),
         0,
         {{"out/a.rtf", Rtf(kShown)}, {"out/notes.rtf", Rtf(u"x")}}},
        {"EmptyJournalAndFolder",
         {{"empty.dat", ""}, {"a.dat", Journal()}},
         {"folder.dat", "out"},
         {"-d", "out", "empty.dat", "folder.dat", "a.dat"},
         "",
         Message("empty.dat", "cannot map: the file is empty") +
             Message("folder.dat", "cannot map: Is a directory") + CannotDecode("a.dat"),
         1,
         {{"out/a.txt", kShownUtf8}}},
        // b.txt is a journal too, and its own output name.
        {"NameOfAnInput",
         {{"a.dat", Journal()}, {"b.txt", JournalBytes(u"b")}},
         {},
         {"-d", ".", "b.txt", "a.dat"},
         "",
         Message("b.txt", "./b.txt is a journal given or an output of this run; not written over") +
             CannotDecode("a.dat"),
         1,
         {{"a.txt", kShownUtf8}}},
        {"OutputFileIsTheJournal",
         {{"a.dat", Journal()}},
         {},
         {"-o", "a.dat", "a.dat"},
         "",
         Message("a.dat", "a.dat is a journal given or an output of this run; not written over"),
         1},
        {"SameNameTwice",
         {{"one/a.dat", JournalBytes(u"one")}, {"two/a.dat", JournalBytes(u"two")}},
         {"one", "two", "out"},
         {"-d", "out", "one/a.dat", "two/a.dat"},
         "",
         Message("two/a.dat",
                 "out/a.txt is a journal given or an output of this run; not written over"),
         1,
         {{"out/a.txt", "one"}}},
        // Read as a stream from where standard input stands, but still never written over.
        {"StandardInputFromAFile",
         {{"a.dat", Journal()}},
         {},
         {"-"},
         kShownUtf8,
         CannotDecode("-"),
         0,
         {},
         false,
         nullptr,
         "a.dat"},
        {"OutputFileIsStandardInput",
         {{"a.dat", Journal()}},
         {},
         {"-o", "a.dat", "-"},
         "",
         Message("-", "a.dat is a journal given or an output of this run; not written over"),
         1,
         {},
         false,
         nullptr,
         "a.dat"},
        {"Help",
         {},
         {},
         {"--help"},
         "Usage: quillmere-convert [OPTION]... JOURNAL...\n",
         "",
         0,
         {},
         true},
        {"HelpBeforeAnythingElse",
         {},
         {},
         {"-h", "--bogus"},
         "Usage: quillmere-convert",
         "",
         0,
         {},
         true},
        {"Version", {}, {}, {"--version"}, "quillmere-convert " QUILLMERE_VERSION "\n"},
        {"NoJournal", {}, {}, {}, "", UsageError("no journal given"), 2},
        {"UnknownOption",
         {},
         {},
         {"--bogus", "a.dat"},
         "",
         UsageError("unknown option '--bogus'"),
         2},
        {"UnknownFormat",
         {},
         {},
         {"--format", "pdf", "a.dat"},
         "",
         UsageError("unknown format 'pdf' (text or rtf)"),
         2},
        {"UnknownEncoding",
         {},
         {},
         {"-ekoi8-r", "a.dat"},
         "",
         UsageError("unknown encoding 'koi8-r' (utf-8 or cp1251)"),
         2},
        {"MissingValue", {}, {}, {"a.dat", "-o"}, "", UsageError("option '-o' needs a value"), 2},
        {"EncodingWithRtf",
         {},
         {},
         {"--encoding=cp1251", "--format=rtf", "a.dat"},
         "",
         UsageError("--encoding applies to --format text only; RTF is 7-bit"),
         2},
        {"SeveralToStandardOutput",
         {},
         {},
         {"a.dat", "b.dat"},
         "",
         UsageError("2 journals need --output-dir (standard output takes one)"),
         2},
        {"OutputFileForSeveral",
         {},
         {},
         {"-o", "x.txt", "a.dat", "b.dat"},
         "",
         UsageError("2 journals need --output-dir (-o takes one journal)"),
         2},
        {"OutputFileAndFolder",
         {},
         {},
         {"-o", "x.txt", "-d", "out", "a.dat"},
         "",
         UsageError("-o and --output-dir cannot be used together"),
         2},
    };
    return cases;
}

// Every file under `root`, hidden ones included, with its bytes.
Files FilesUnder(const QString& root) {
    Files files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files[QDir(root).relativeFilePath(path).toStdString()] = ReadFile(path);
    }
    return files;
}

class ConvertProgram : public testing::TestWithParam<RunCase> {};

TEST_P(ConvertProgram, Run) {
    const RunCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const QString& folder : c.folders) {
        ASSERT_TRUE(QDir(dir.path()).mkpath(folder));
    }
    for (const auto& [name, bytes] : c.journals) {
        WriteFile(dir.filePath(QString::fromStdString(name)), bytes);
    }

    QProcess process;
    process.setWorkingDirectory(dir.path());
    if (c.standardOutput != nullptr) {
        process.setStandardOutputFile(QString::fromLatin1(c.standardOutput));
    }
    if (c.standardInput != nullptr) {
        process.setStandardInputFile(dir.filePath(QString::fromLatin1(c.standardInput)));
    }
    process.start(QStringLiteral(QUILLMERE_CONVERT),
                  QStringList(c.arguments.begin(), c.arguments.end()));
    ASSERT_TRUE(process.waitForFinished(20000)) << process.errorString().toStdString();
    ASSERT_EQ(process.exitStatus(), QProcess::NormalExit);

    const std::string out = process.readAllStandardOutput().toStdString();
    if (c.outIsPrefix) {
        EXPECT_TRUE(out.starts_with(c.out)) << out;
    } else {
        EXPECT_EQ(out, c.out);
    }
    EXPECT_EQ(process.readAllStandardError().toStdString(), c.err);
    EXPECT_EQ(process.exitCode(), c.status);
    Files expected = c.journals;
    expected.insert(c.written.begin(), c.written.end());
    EXPECT_EQ(FilesUnder(dir.path()), expected);
}

INSTANTIATE_TEST_SUITE_P(Runs, ConvertProgram, testing::ValuesIn(RunCases()),
                         [](const testing::TestParamInfo<RunCase>& row) {
                             return std::string(row.param.name);
                         });

// What one run of the program gave.
struct Ran {
    std::string out;
    std::string err;
    int status = -1;
};

// Runs the program in `folder`, with standard input read from `input` when one is given.
Ran RunProgram(const QString& folder, const QStringList& arguments, int input = -1) {
    QProcess process;
    process.setWorkingDirectory(folder);
    if (input >= 0) {
        process.setChildProcessModifier([input] { ::dup2(input, STDIN_FILENO); });
    }
    process.start(QStringLiteral(QUILLMERE_CONVERT), arguments);
    Ran ran;
    if (!process.waitForFinished(20000)) {
        ADD_FAILURE() << "quillmere-convert did not end: " << process.errorString().toStdString();
        process.kill();
        process.waitForFinished();
        return ran;
    }
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    ran.out = process.readAllStandardOutput().toStdString();
    ran.err = process.readAllStandardError().toStdString();
    ran.status = process.exitCode();
    return ran;
}

// Outputs of a megabyte and more: where they part, rather than both whole.
testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
    if (actual == expected) {
        return testing::AssertionSuccess();
    }
    const auto parted =
        std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    const auto at = static_cast<std::size_t>(parted.first - actual.begin());
    return testing::AssertionFailure()
           << actual.size() << " bytes where " << expected.size() << " were expected, parting at "
           << at << ": " << testing::PrintToString(actual.substr(at, 16)) << " for "
           << testing::PrintToString(expected.substr(at, 16));
}

// The messages about the journal file, as told of a stream named `name`.
std::string AboutStream(std::string fileMessages, const std::string& name) {
    const auto replace = [&](const std::string& from, const std::string& to) {
        for (std::size_t at = 0; (at = fileMessages.find(from, at)) != std::string::npos;
             at += to.size()) {
            fileMessages.replace(at, from.size(), to);
        }
    };
    replace("quillmere-convert: journal.dat: ", "quillmere-convert: " + name + ": ");
    // A stream is never mapped: its emptiness is told as a read.
    replace("cannot map: the file is empty", "cannot read: the journal is empty");
    return fileMessages;
}

// Units of 'a' up to byte `end` of a journal, from byte `from`.
std::u16string Filler(std::size_t from, std::size_t end) {
    return std::u16string((end - from) / 2, u'a');
}

constexpr std::size_t kBuffer = convert::kWindowBytes;

struct StreamCase {
    const char* name;
    std::string journal;
    std::vector<QString> arguments{};

    friend void PrintTo(const StreamCase& row, std::ostream* os) { *os << row.name; }
};

const std::vector<StreamCase>& StreamCases() {
    static const std::vector<StreamCase> cases = {
        {"Empty", ""},
        {"EmptyAsRtf", "", {"-f", "rtf"}},
        {"OddTrailingByte", Journal() + "A"},
        {"Cyrillic", JournalBytes(LogLines(20000)), {"-e", "cp1251"}},
        {"UndecodableLetters", JournalBytes(u"ёлка Ёж\r\n")},
        {"ZeroEndsTheShownTextAsRtf",
         JournalBytes(std::u16string_view(u"ab\0cё", 5)),
         {"-f", "rtf"}},
        // After a stray first byte the scan stands on even positions: the unit Ж has its low
        // byte last in the first buffer and its high byte first in the next.
        {"UnitAcrossTheBuffer", "\x01" + JournalBytes(Filler(1, kBuffer - 1) + u"Жж\r\nend")},
        // A stray byte before a CR LF puts the scan on the CR, a line marker, which steps 6 bytes
        // on: from 3 before the buffer's end to 3 past it, the high byte of 'a'. Read from any
        // other byte, the 0x04 before 'a' would give a letter or 'a' be lost.
        {"LineMarkerAcrossTheBuffer", JournalBytes(Filler(0, kBuffer - 4)) + "\x01" +
                                          JournalBytes(u"\r\n") + "\x04" +
                                          JournalBytes(u"after Ж")},
    };
    return cases;
}

enum class Source { Dash, DevStdin, Fifo };

void PrintTo(Source source, std::ostream* os);

std::string SourceName(Source source) {
    switch (source) {
        case Source::Dash:
            return "-";
        case Source::DevStdin:
            return "/dev/stdin";
        case Source::Fifo:
            return "journal.fifo";
    }
    return {};
}

void PrintTo(Source source, std::ostream* os) {
    *os << SourceName(source);
}

class ConvertStream : public testing::TestWithParam<std::tuple<StreamCase, Source>> {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }

    QStringList arguments(const std::vector<QString>& options, const std::string& journal) const {
        QStringList list(options.begin(), options.end());
        list << QString::fromStdString(journal);
        return list;
    }

    // The journal sent in pieces of 1 to `largestPiece` bytes as `source`.
    Ran runStream(const std::vector<QString>& options, Source source, const std::string& journal,
                  std::size_t largestPiece, std::uint32_t seed) {
        const std::string name = SourceName(source);
        if (source == Source::Fifo) {
            const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
            EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
            PipeWriter writer(path, journal, largestPiece, seed);
            return RunProgram(dir.path(), arguments(options, name));
        }
        PipeWriter writer(journal, largestPiece, seed);
        return RunProgram(dir.path(), arguments(options, name), writer.readEnd());
    }

    QTemporaryDir dir;
    // A program that stops early leaves its writer writing into a pipe nobody reads.
    ScopedSignalAction ignorePipe{SIGPIPE, SIG_IGN};
};

TEST_P(ConvertStream, GivesWhatTheFileGives) {
    const auto& [c, source] = GetParam();
    WriteFile(dir.filePath("journal.dat"), c.journal);
    const Ran file = RunProgram(dir.path(), arguments(c.arguments, "journal.dat"));
    ASSERT_EQ(file.status, c.journal.empty() ? 1 : 0) << file.err;

    const Ran stream = runStream(c.arguments, source, c.journal, 64 * 1024, 1);
    EXPECT_TRUE(SameBytes(stream.out, file.out));
    EXPECT_EQ(stream.err, AboutStream(file.err, SourceName(source)));
    EXPECT_EQ(stream.status, file.status);
}

INSTANTIATE_TEST_SUITE_P(Journals, ConvertStream,
                         testing::Combine(testing::ValuesIn(StreamCases()),
                                          testing::Values(Source::Dash, Source::DevStdin,
                                                          Source::Fifo)),
                         [](const testing::TestParamInfo<std::tuple<StreamCase, Source>>& row) {
                             const Source source = std::get<1>(row.param);
                             return std::string(std::get<0>(row.param).name) +
                                    (source == Source::Dash       ? "_Dash"
                                     : source == Source::DevStdin ? "_DevStdin"
                                                                  : "_Fifo");
                         });

// A writer that sends a journal of more than one buffer a few bytes at a time: reads come
// short, and still fill each buffer before it is decoded.
TEST_F(ConvertStream, WriterTricklingInSmallWrites) {
    const std::uint32_t seed = journal_test::TestSeed();
    SCOPED_TRACE(journal_test::SeedTrace(seed));
    const std::string journal = "\x01" + JournalBytes(LogLines(kBuffer / 2 + 4000)) + "A";
    WriteFile(dir.filePath("journal.dat"), journal);
    const Ran file = RunProgram(dir.path(), arguments({}, "journal.dat"));
    ASSERT_EQ(file.status, 0) << file.err;

    const Ran stream = runStream({}, Source::Dash, journal, 61, seed);
    EXPECT_TRUE(SameBytes(stream.out, file.out));
    EXPECT_EQ(stream.err, AboutStream(file.err, "-"));
    EXPECT_EQ(stream.status, 0);
}

// Standard input a connection that is reset once more than a buffer of the journal has come:
// what was converted stays written, but the run fails.
TEST_F(ConvertStream, ReadErrorMidStream) {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    // A peer that goes with bytes of ours unread resets the connection: its bytes are read
    // first, then the read fails.
    ASSERT_EQ(::write(ends[1], "x", 1), 1);
    Ran stream;
    {
        PipeWriter writer(ends[0], JournalBytes(LogLines(kBuffer)), 64 * 1024, 1);
        stream = RunProgram(dir.path(), {"-"}, ends[1]);
        // A writer the program left behind stops.
        ::close(ends[1]);
    }
    EXPECT_GE(stream.out.size(), kBuffer / 2);
    EXPECT_EQ(stream.err, Message("-", "cannot read: Connection reset by peer"));
    EXPECT_EQ(stream.status, 1);
}

}  // namespace
