// Runs the real quillmere-convert on journals in a temporary folder and checks everything it
// does: the bytes on standard output, the messages on standard error, the exit status, and every
// file the folder holds afterwards (so a leftover temporary file or a journal written over
// fails too).

#include <gtest/gtest.h>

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
#include "journal/RtfWriter.h"
#include "support/JournalFiles.h"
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

}  // namespace
