// A journal shown from its text decoded on demand, then changed by another program: what the
// user gets from the commands that read it again.

#include <unistd.h>

#include <QAccessible>
#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QScrollBar>
#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "FormFixture.h"
#include "journal/JournalScan.h"
#include "journal/RtfWriter.h"
#include "support/StringSink.h"
#include "ui/RtfFileSaver.h"

namespace {

// About 1 MiB of journal, eight of the scan's windows, with the term at its very end.
constexpr std::size_t kUnits = 4 * journal::kScanWindowBytes;

std::u16string Shown() {
    std::u16string text = LogLines(kUnits);
    text.replace(kUnits - 6, 6, u"needle");
    return text;
}

// Another journal of the same size, its term in the same place.
std::string OtherJournal() {
    std::u16string text(kUnits, u'z');
    text.replace(kUnits - 6, 6, u"needle");
    return JournalBytes(text);
}

void Truncate(const QString& path) {
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 2 * journal::kScanWindowBytes), 0);
}
void RewriteInPlace(const QString& path) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const std::string bytes = OtherJournal();
    ASSERT_EQ(file.write(bytes.data(), static_cast<qint64>(bytes.size())),
              static_cast<qint64>(bytes.size()));
    ASSERT_EQ(file.size(), static_cast<qint64>(bytes.size()));
}
void RenameOver(const QString& path) {
    // Log rotation: a new file takes the name; the shown one lives on, unlinked.
    WriteFile(path + ".new", OtherJournal());
    ASSERT_EQ(
        ::rename(QFile::encodeName(path + ".new").constData(), QFile::encodeName(path).constData()),
        0);
}
enum class Command {
    CtrlEnd,
    ScrollBarToTheMiddle,
    SearchForTheLastTerm,
    Save,
    // Ctrl+A, Ctrl+C, and a program asking for the text twice, as a paste may.
    CopyAndPaste,
    // A screen reader reading the whole text.
    ReadAloud,
};

// The Unicode of Windows-1251 text with each line break one LF, as a paste and a screen reader
// have it.
QString WithLfBreaks(std::string_view bytes) {
    QString text = FromCp1251(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

struct ChangeRow {
    std::string name;
    void (*change)(const QString& path);
    // Whether the shown text can no longer be had: otherwise the journal still holds it.
    bool lost;
    Command command;

    friend void PrintTo(const ChangeRow& row, std::ostream* os) { *os << row.name; }
};

class JournalChangedWhileShown : public FormFixture, public testing::WithParamInterface<ChangeRow> {
protected:
    // Everything in the folder but the journal, so that a saved or half-saved file shows.
    QStringList savedFiles() const {
        QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        files.removeAll(QStringLiteral("journal.dat"));
        return files;
    }
};

TEST_P(JournalChangedWhileShown, CommandsShowTheShownTextOrSayItIsGone) {
    const ChangeRow& row = GetParam();
    const std::string shown = Cp1251(Shown());
    const QString path = writeJournal("journal.dat", JournalBytes(Shown()));
    form->TextKeeping = ui::JournalLoader::Keeping::OnDemand;
    ASSERT_TRUE(open(path));
    ASSERT_EQ(desktop.messages, QStringList{"Finished"});
    ASSERT_FALSE(form->RE1->journalText().whole()) << "decoded on demand";
    desktop.messages.clear();

    row.change(path);
    const QString target = dir.filePath("journal.txt");
    QStringList pasted;
    QString readAloud;
    switch (row.command) {
        case Command::CtrlEnd:
            form->RE1->setFocus();
            QTest::keyClick(form->RE1, Qt::Key_End, Qt::ControlModifier);
            break;
        case Command::ScrollBarToTheMiddle: {
            QScrollBar* bar = form->RE1->verticalScrollBar();
            bar->setValue(bar->maximum() / 2);
            break;
        }
        case Command::SearchForTheLastTerm:
            form->Edit1->setText(QStringLiteral("needle"));
            QTest::keyClick(form->Edit1, Qt::Key_Return);
            ASSERT_TRUE(searchEnded());
            break;
        case Command::Save:
            desktop.fileAnswers.push_back(target);
            form->btnSaveClick();
            ASSERT_TRUE(Eventually([&] { return !form->IsSaving(); }, "the save to end"));
            break;
        case Command::CopyAndPaste: {
            form->RE1->setFocus();
            QTest::keyClick(form->RE1, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClick(form->RE1, Qt::Key_C, Qt::ControlModifier);
            const QMimeData* data = QGuiApplication::clipboard()->mimeData();
            ASSERT_NE(data, nullptr);
            for (const QString& format :
                 {QStringLiteral("text/plain"), QStringLiteral("text/plain;charset=utf-8")}) {
                pasted.push_back(QString::fromUtf8(data->data(format)));
            }
            break;
        }
        case Command::ReadAloud: {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(form->RE1);
            ASSERT_NE(accessible, nullptr);
            readAloud = accessible->text(QAccessible::Value);
            break;
        }
    }
    // The viewer and the search tell of a lost text one queued call after the read.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();

    EXPECT_TRUE(desktop.errors.isEmpty());
    EXPECT_EQ(desktop.cursorDepth, 0);
    // Ctrl+End reads nothing from the journal: the open laid out the last screen, and the viewer
    // keeps what it read. Only a read of the journal can find it changed.
    if (row.lost && row.command != Command::CtrlEnd) {
        // Nothing of the text, rather than blanks in place of what is gone.
        EXPECT_EQ(pasted.join(QString()), QString());
        EXPECT_EQ(readAloud, QString());
        EXPECT_EQ(desktop.messages, QStringList{ui::TextLostMessage()});
        EXPECT_EQ(form->RE1->textLength(), 0);
        EXPECT_FALSE(searchEnabled());
        EXPECT_TRUE(savedFiles().isEmpty()) << savedFiles().join(' ').toStdString();
        return;
    }
    EXPECT_TRUE(desktop.messages.isEmpty());
    EXPECT_TRUE(searchEnabled());
    const auto size = static_cast<std::int64_t>(shown.size());
    const auto onScreen = [&] {
        const auto first = static_cast<std::size_t>(form->RE1->firstVisiblePosition());
        const auto end = static_cast<std::size_t>(form->RE1->endOfVisibleText());
        return FromCp1251(std::string_view(shown).substr(first, end - first)).toStdString();
    };
    switch (row.command) {
        case Command::CtrlEnd:
            EXPECT_EQ(form->RE1->caretPosition(), size);
            EXPECT_EQ(form->RE1->endOfVisibleText(), size);
            EXPECT_EQ(form->RE1->visibleText().toStdString(), onScreen());
            break;
        case Command::ScrollBarToTheMiddle:
            EXPECT_GT(form->RE1->firstVisiblePosition(), size / 4);
            EXPECT_EQ(form->RE1->visibleText().toStdString(), onScreen());
            break;
        case Command::SearchForTheLastTerm:
            EXPECT_EQ(form->FoundPos, size - 6);
            EXPECT_EQ(form->RE1->selectedText(), "needle");
            // Nothing after it: what was added or written in its place is not searched.
            QTest::keyClick(form->RE1, Qt::Key_F3);
            ASSERT_TRUE(searchEnded());
            EXPECT_EQ(form->FoundPos, -1);
            EXPECT_EQ(desktop.beeps, 1);
            break;
        case Command::Save: {
            StringSink rtf;
            journal::WriteRtf(shown, rtf);
            EXPECT_TRUE(ReadFile(target) == rtf.bytes()) << "not the shown text's document";
            break;
        }
        case Command::CopyAndPaste:
            ASSERT_EQ(pasted.size(), 2);
            for (const QString& paste : pasted) {
                EXPECT_TRUE(paste == WithLfBreaks(shown)) << "pasted " << paste.size();
            }
            break;
        case Command::ReadAloud:
            EXPECT_TRUE(readAloud == WithLfBreaks(shown)) << "read " << readAloud.size();
            break;
    }
    if (!row.lost) {
        // Compared whole, reported by its size: a failure would print a megabyte.
        const std::string content = form->RE1->content();
        EXPECT_TRUE(content == shown) << "shows " << content.size() << " bytes";
    }
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(desktop.messages.isEmpty());
}

using JournalLostAfterwards = FormFixture;

// Keeps the warnings Qt would print on standard error while it lives.
class WarningsHeard {
public:
    WarningsHeard() : previous_(qInstallMessageHandler(&WarningsHeard::handle)) {
        heard_().clear();
    }
    ~WarningsHeard() { qInstallMessageHandler(previous_); }
    WarningsHeard(const WarningsHeard&) = delete;
    WarningsHeard& operator=(const WarningsHeard&) = delete;

    QStringList heard() const { return heard_(); }

private:
    static QStringList& heard_() {
        static QStringList messages;
        return messages;
    }
    static void handle(QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtWarningMsg) {
            heard_().push_back(message);
        }
    }

    QtMessageHandler previous_;
};

// The clipboard keeps the text it copied after the viewer moved on to another journal: that
// text found gone pastes as nothing, and the journal shown now is left alone.
TEST_F(JournalLostAfterwards, APasteOfItLeavesTheJournalShownNow) {
    const QString path = writeJournal("journal.dat", JournalBytes(Shown()));
    form->TextKeeping = ui::JournalLoader::Keeping::OnDemand;
    ASSERT_TRUE(open(path));
    form->RE1->setFocus();
    QTest::keyClick(form->RE1, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(form->RE1, Qt::Key_C, Qt::ControlModifier);
    ASSERT_TRUE(open(writeJournal("other.dat", OtherJournal())));
    desktop.messages.clear();

    Truncate(path);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    const WarningsHeard warnings;
    // A paste may ask twice, once for each name of the format.
    EXPECT_TRUE(data->data(QStringLiteral("text/plain")).isEmpty());
    EXPECT_TRUE(data->data(QStringLiteral("text/plain;charset=utf-8")).isEmpty());
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();

    EXPECT_TRUE(desktop.messages.isEmpty()) << desktop.messages.join('|').toStdString();
    EXPECT_EQ(warnings.heard(),
              QStringList{"The copied text cannot be pasted: its journal has changed or cannot "
                          "be read."})
        << "said once on standard error";
    EXPECT_EQ(form->RE1->textLength(), static_cast<std::int64_t>(kUnits));
    EXPECT_TRUE(searchEnabled());
}

std::vector<ChangeRow> Rows() {
    struct Change {
        const char* name;
        void (*change)(const QString& path);
        bool lost;
    };
    static const Change kChanges[] = {
        {"Truncated", Truncate, true},
        {"RewrittenInPlace", RewriteInPlace, true},
        {"RenamedOver", RenameOver, false},
    };
    static const std::pair<const char*, Command> kCommands[] = {
        {"CtrlEnd", Command::CtrlEnd},
        {"ScrollBarToTheMiddle", Command::ScrollBarToTheMiddle},
        {"Search", Command::SearchForTheLastTerm},
        {"Save", Command::Save},
        {"CopyAndPaste", Command::CopyAndPaste},
        {"ReadAloud", Command::ReadAloud},
    };
    std::vector<ChangeRow> rows;
    for (const Change& change : kChanges) {
        for (const auto& [command, which] : kCommands) {
            rows.push_back(
                {std::string(change.name) + "Then" + command, change.change, change.lost, which});
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(OnDemand, JournalChangedWhileShown, testing::ValuesIn(Rows()),
                         [](const testing::TestParamInfo<ChangeRow>& row) {
                             return row.param.name;
                         });

}  // namespace
