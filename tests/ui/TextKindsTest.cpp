// The window's commands on a journal's text kept whole in memory and on the same text decoded
// again from the journal block by block: each must give what the converter makes of the journal
// on its own, wherever the journal's windows meet.

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "FormFixture.h"
#include "convert/Converter.h"
#include "journal/Cp1251.h"
#include "journal/JournalScan.h"
#include "posixio/MappedFile.h"
#include "support/JournalInMemory.h"
#include "support/StringSink.h"

namespace {

using Keeping = ui::JournalLoader::Keeping;

// Text positions where the scan's windows meet, for a journal of units in step: each window of
// the journal gives half as many characters.
constexpr std::size_t kBlockText = journal::kScanWindowBytes / 2;
// About 1 MiB of journal: eight windows.
constexpr std::size_t kUnits = 8 * kBlockText;

// `text` with `piece` written over it from `at`.
std::u16string Over(std::u16string text, std::size_t at, std::u16string_view piece) {
    text.replace(at, piece.size(), piece);
    return text;
}

std::string TermAtTheVeryEnd() {
    return JournalBytes(Over(Over(LogLines(kUnits), 0, u"needle "), kUnits - 6, u"needle"));
}

std::string TermAcrossWindows() {
    std::u16string text = LogLines(kUnits);
    // Across the first and a later meeting point, in mixed case; ending at one; starting at one.
    text = Over(text, kBlockText - 3, u"neeDLE");
    text = Over(text, 5 * kBlockText - 1, u"needle");
    text = Over(text, 2 * kBlockText - 6, u"needle");
    text = Over(text, 3 * kBlockText, u"NEEDLE");
    return JournalBytes(text);
}

std::string CrLfAcrossWindows() {
    std::u16string text = LogLines(kUnits);
    // A CR LF whose CR ends a window and whose LF starts the next, twice.
    text = Over(text, kBlockText - 7, u"needle\r\n");
    text = Over(text, 2 * kBlockText - 1, u"\r\n");
    // A dropped ellipsis puts the scan out of step: it meets the CR unit's low byte as a line
    // marker, which takes the CR LF and the unit after it. The first here is met at a window's
    // first step; the second is met at a window's last and reaches past its end, which moves
    // every later window's edge.
    text = Over(text, 3 * kBlockText - 1, u"…\r\nXneedle");
    text = Over(text, 4 * kBlockText - 2, u"…\r\nXneedle");
    for (std::size_t at = 4 * kBlockText + 1000; at < kUnits - 100; at += 997) {
        text.replace(at, 4, u"…\r\nX");
    }
    return JournalBytes(Over(text, kUnits - 8, u"needle\r\n"));
}

std::string ZeroInsideAWindow() {
    std::u16string text = Over(LogLines(kUnits), 0, u"needle ");
    const std::size_t zero = 5 * kBlockText + 1000;
    text = Over(text, zero - 6, u"needle");
    text[zero] = u'\0';
    // Past the zero nothing is shown, and so nothing is found.
    return JournalBytes(Over(text, zero + 100, u"needle"));
}

std::string ZeroStartsAWindow() {
    std::u16string text = Over(LogLines(kUnits), 0, u"needle ");
    const std::size_t zero = 5 * kBlockText;
    text = Over(text, zero - 6, u"needle");
    text[zero] = u'\0';
    return JournalBytes(Over(text, zero + 1, u"needle"));
}

struct KindsCase {
    const char* name;
    std::string (*journal)();
};

struct KindsRow {
    KindsCase journal;
    Keeping keeping;

    friend void PrintTo(const KindsRow& row, std::ostream* os) {
        *os << row.journal.name << (row.keeping == Keeping::InMemory ? "/InMemory" : "/OnDemand");
    }
};

// What the converter writes of the journal at `path`, in `format`.
std::string Converted(const QString& path, convert::Format format) {
    posixio::MappedFile file;
    EXPECT_EQ(file.map(QFile::encodeName(path).toStdString()), posixio::MappedFile::Status::Mapped);
    StringSink sink;
    EXPECT_EQ(convert::ConvertJournal(file, format, convert::Encoding::Cp1251, sink, {}),
              convert::Outcome::Converted);
    return sink.bytes();
}

// Where `term` occurs in `text`, Latin letter case ignored, each match searched for after the
// one before.
std::vector<std::int64_t> Occurrences(std::string text, std::string_view term) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::vector<std::int64_t> found;
    for (std::size_t at = text.find(term); at != std::string::npos;
         at = text.find(term, at + term.size())) {
        found.push_back(static_cast<std::int64_t>(at));
    }
    return found;
}

// What a paste gives of `text`, a byte at a time: each break, CR LF or lone, one LF.
QString Pasted(std::string_view text) {
    QString out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i] == '\r'
                   ? QChar(u'\n')
                   : QChar(journal::Cp1251ToUnicode(static_cast<std::uint8_t>(text[i])));
    }
    return out;
}

class TextKinds : public FormFixture, public testing::WithParamInterface<KindsRow> {
protected:
    void save(const QString& path) {
        desktop.fileAnswers.push_back(path);
        form->btnSaveClick();
        ASSERT_TRUE(Eventually([&] { return !form->IsSaving(); }, "the save to end",
                               std::chrono::seconds(60)));
    }
};

TEST_P(TextKinds, CommandsGiveWhatTheConverterGives) {
    const QString path = writeJournal("journal.dat", GetParam().journal.journal());
    form->TextKeeping = GetParam().keeping;
    ASSERT_TRUE(open(path));
    ASSERT_EQ(desktop.messages, QStringList{"Finished"});
    // The row tests the kind it names.
    ASSERT_EQ(form->RE1->journalText().whole().has_value(),
              GetParam().keeping == Keeping::InMemory);

    const std::string text = Converted(path, convert::Format::Text);
    ASSERT_EQ(form->RE1->textLength(), static_cast<std::int64_t>(text.size()));
    const std::vector<std::int64_t> found = Occurrences(text, "needle");
    ASSERT_GE(found.size(), 2u) << "the journal holds the term more than once";

    // Enter from the top, F3 to the last match, Shift+F3 back to the first and past it.
    const auto expectMatch = [&](std::size_t match) {
        SCOPED_TRACE("match " + std::to_string(match));
        EXPECT_EQ(form->FoundPos, found[match]);
        EXPECT_EQ(form->RE1->selectionStart(), found[match]);
        EXPECT_EQ(form->RE1->selectedText(),
                  text.substr(static_cast<std::size_t>(found[match]), 6));
    };
    form->Edit1->setText(QStringLiteral("needle"));
    QTest::keyClick(form->Edit1, Qt::Key_Return);
    ASSERT_TRUE(searchEnded());
    expectMatch(0);
    for (std::size_t match = 1; match < found.size(); ++match) {
        QTest::keyClick(form->RE1, Qt::Key_F3);
        ASSERT_TRUE(searchEnded());
        expectMatch(match);
    }
    for (std::size_t match = found.size() - 1; match-- > 0;) {
        QTest::keyClick(form->RE1, Qt::Key_F3, Qt::ShiftModifier);
        ASSERT_TRUE(searchEnded());
        expectMatch(match);
    }
    EXPECT_EQ(desktop.beeps, 0);
    QTest::keyClick(form->RE1, Qt::Key_F3, Qt::ShiftModifier);
    ASSERT_TRUE(searchEnded());
    EXPECT_EQ(form->FoundPos, -1);
    EXPECT_EQ(desktop.beeps, 1);

    // Ctrl+End: the caret at the end, with the last line on screen.
    QTest::keyClick(form->RE1, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(form->RE1->caretPosition(), form->RE1->textLength());
    EXPECT_EQ(form->RE1->endOfVisibleText(), form->RE1->textLength());
    const QString end = FromCp1251(text.substr(text.size() - 40));
    EXPECT_EQ(form->RE1->visibleText().right(end.size()).toStdString(), end.toStdString());

    // Ctrl+A, Ctrl+C: the whole text on the clipboard.
    QTest::keyClick(form->RE1, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(form->RE1, Qt::Key_C, Qt::ControlModifier);
    // Compared whole, reported by its size: a failure would print megabytes.
    const QString pasted = QApplication::clipboard()->text();
    EXPECT_TRUE(pasted == Pasted(text)) << "pasted " << pasted.size() << " characters";

    // Save: byte for byte the converter's RTF.
    save(dir.filePath("journal.txt"));
    EXPECT_TRUE(desktop.errors.isEmpty());
    const std::string saved = ReadFile(dir.filePath("journal.txt"));
    EXPECT_TRUE(saved == Converted(path, convert::Format::Rtf))
        << "saved " << saved.size() << " bytes";
    EXPECT_EQ(desktop.messages, QStringList{"Finished"});
}

// The journals put what they claim where the windows meet.
TEST(TextKindsJournals, MeetingPointsFallWhereTheRowsSay) {
    const auto scanOf = [](const std::string& bytes) {
        const JournalInMemory journal(bytes);
        return journal::ScanJournal(journal, journal.size(), nullptr, {});
    };
    const journal::JournalScan inStep = scanOf(TermAcrossWindows());
    ASSERT_EQ(inStep.checkpoints.size(), 8u);
    for (std::size_t block = 0; block < inStep.checkpoints.size(); ++block) {
        EXPECT_EQ(inStep.checkpoints[block].text, block * kBlockText);
    }
    EXPECT_EQ(scanOf(ZeroInsideAWindow()).checkpoints.size(), 6u);
    EXPECT_EQ(scanOf(ZeroStartsAWindow()).checkpoints.size(), 5u);

    const std::string crLf = CrLfAcrossWindows();
    const journal::JournalScan outOfStep = scanOf(crLf);
    ASSERT_EQ(outOfStep.checkpoints.size(), 8u);
    const std::string text = journal::WholeText(TextOnDemandOf(crLf, journal::kScanWindowBytes));
    for (const std::size_t block : {std::size_t{1}, std::size_t{2}}) {
        EXPECT_EQ(text.substr(outOfStep.checkpoints[block].text - 1, 2), "\r\n") << block;
    }
    EXPECT_EQ(crLf[outOfStep.checkpoints[3].at], '\x0D') << "a line marker starts window 3";
    EXPECT_NE((outOfStep.checkpoints[4].at - 1) % journal::kScanWindowBytes, 0u)
        << "window 4 starts off the windows' in-step edges";
}

const KindsCase kJournals[] = {
    {"TermAtTheVeryEnd", TermAtTheVeryEnd},   {"TermAcrossWindows", TermAcrossWindows},
    {"CrLfAcrossWindows", CrLfAcrossWindows}, {"ZeroInsideAWindow", ZeroInsideAWindow},
    {"ZeroStartsAWindow", ZeroStartsAWindow},
};

std::vector<KindsRow> Rows() {
    std::vector<KindsRow> rows;
    for (const KindsCase& journal : kJournals) {
        for (const Keeping keeping : {Keeping::InMemory, Keeping::OnDemand}) {
            rows.push_back({journal, keeping});
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Journals, TextKinds, testing::ValuesIn(Rows()),
                         [](const testing::TestParamInfo<KindsRow>& row) {
                             return std::string(row.param.journal.name) +
                                    (row.param.keeping == Keeping::InMemory ? "InMemory"
                                                                            : "OnDemand");
                         });

}  // namespace
