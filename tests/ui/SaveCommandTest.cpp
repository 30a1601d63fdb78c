#include <sys/resource.h>

#include <QDir>
#include <QRegularExpression>
#include <csignal>

#include "FormFixture.h"
#include "journal/RtfWriter.h"
#include "support/ScopedResourceLimit.h"
#include "support/ScopedSignalAction.h"
#include "support/StringSink.h"
#include "ui/RtfFileSaver.h"

namespace {

std::string RtfOf(std::string_view text) {
    StringSink sink;
    journal::WriteRtf(text, sink);
    return sink.bytes();
}

class SaveCommand : public FormFixture {
protected:
    void save(const std::optional<QString>& answer) {
        desktop.fileAnswers.push_back(answer);
        form->btnSaveClick();
    }
    // Everything in the folder but the journals, so that stray files show.
    QStringList savedFiles() const {
        return QDir(dir.path())
            .entryList({"*"}, QDir::Files | QDir::Hidden, QDir::Name)
            .filter(QRegularExpression(QStringLiteral("^(?!.*\\.dat$)")));
    }
};

TEST_F(SaveCommand, OffersJournalNameInItsFolderAndWritesRtf) {
    open(writeJournal("journal.dat", JournalBytes(u"Журнал {1}\r\nline \\two")));
    save(dir.filePath("journal.txt"));

    const platform::FileDialogSettings& shown = desktop.dialogsShown.back();
    EXPECT_EQ(shown.purpose, platform::FileDialogSettings::Purpose::Save);
    EXPECT_EQ(shown.filter, QStringLiteral("Text files|*.txt"));
    EXPECT_EQ(shown.defaultSuffix, QStringLiteral("txt"));
    EXPECT_EQ(shown.initialDir, dir.path());
    EXPECT_EQ(shown.fileName, QStringLiteral("journal.txt"));

    const std::string saved = ReadFile(dir.filePath("journal.txt"));
    EXPECT_EQ(saved, RtfOf(form->RE1->content()));
    EXPECT_TRUE(saved.starts_with("{\\rtf1"));
    EXPECT_TRUE(desktop.errors.isEmpty());
    EXPECT_EQ(desktop.cursorDepth, 0);
}

TEST_F(SaveCommand, CancelWritesNothing) {
    open(writeJournal("journal.dat", JournalBytes(u"text")));
    save(std::nullopt);
    EXPECT_TRUE(savedFiles().isEmpty());
    EXPECT_TRUE(desktop.errors.isEmpty());
}

TEST_F(SaveCommand, BeforeAnyJournalDialogHasNoDefaultsAndNothingIsWritten) {
    save(dir.filePath("out.txt"));
    EXPECT_TRUE(desktop.dialogsShown.back().initialDir.isEmpty());
    EXPECT_TRUE(desktop.dialogsShown.back().fileName.isEmpty());
    EXPECT_TRUE(savedFiles().isEmpty());
    EXPECT_TRUE(desktop.errors.isEmpty());
}

TEST_F(SaveCommand, EmptyViewerAfterOpenWritesNothing) {
    open(writeJournal("noise.dat", "ABC"));
    save(dir.filePath("noise.txt"));
    EXPECT_TRUE(savedFiles().isEmpty());
    EXPECT_TRUE(desktop.errors.isEmpty());
}

TEST_F(SaveCommand, ReplacesExistingFileWithoutAsking) {
    open(writeJournal("journal.dat", JournalBytes(u"new text")));
    WriteFile(dir.filePath("journal.txt"), "earlier file");
    save(dir.filePath("journal.txt"));
    EXPECT_EQ(ReadFile(dir.filePath("journal.txt")), RtfOf("new text"));
    EXPECT_EQ(savedFiles(), QStringList{"journal.txt"});
    EXPECT_TRUE(desktop.errors.isEmpty());
}

TEST_F(SaveCommand, FolderThatCannotHoldFilesReportsCannotCreate) {
    open(writeJournal("journal.dat", JournalBytes(u"text")));
    // A regular file where the folder should be: no user, root included, can create in it.
    WriteFile(dir.filePath("notafolder"), "");
    const QString path = dir.filePath("notafolder/journal.txt");
    save(path);
    EXPECT_EQ(desktop.errors, QStringList{"Cannot create file " + path + "."});
    EXPECT_EQ(savedFiles(), QStringList{"notafolder"});
    EXPECT_EQ(form->RE1->content(), "text");
}

TEST_F(SaveCommand, WriteFailingMidwayLeavesEarlierFileIntact) {
    std::u16string text;
    for (int line = 0; line < 3000; ++line) text += u"a line of the journal\r\n";
    open(writeJournal("journal.dat", JournalBytes(text)));
    WriteFile(dir.filePath("journal.txt"), "earlier file");

    // Files may grow to 4 KiB only: the write fails partway through the document.
    {
        const ScopedSignalAction ignored(SIGXFSZ, SIG_IGN);
        const ScopedResourceLimit limit(RLIMIT_FSIZE, 4096);
        ASSERT_TRUE(ignored.applied() && limit.applied());
        save(dir.filePath("journal.txt"));
    }

    EXPECT_EQ(desktop.errors, QStringList{"Failed to Save Stream."});
    EXPECT_EQ(ReadFile(dir.filePath("journal.txt")), "earlier file");
    EXPECT_EQ(savedFiles(), QStringList{"journal.txt"});
    EXPECT_EQ(form->RE1->textLength(), static_cast<std::int64_t>(text.size()));
}

TEST(WithFullStop, AddsOneWhenLastCharacterSortsAfterIt) {
    const struct {
        const char* message;
        const char* shown;
    } cases[] = {
        {"Failed to Save Stream", "Failed to Save Stream."},
        {"Cannot create file /a/b.txt", "Cannot create file /a/b.txt."},
        {"Cannot create file /a/b/", "Cannot create file /a/b/."},
        {"Ends with a stop.", "Ends with a stop."},
        {"Ends with a dash -", "Ends with a dash -"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ui::WithFullStop(QString::fromLatin1(c.message)), QString::fromLatin1(c.shown));
    }
}

}  // namespace
