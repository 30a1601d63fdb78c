#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QProgressBar>
#include <QTest>
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "FormFixture.h"
#include "journal/Cp1251.h"
#include "journal/JournalText.h"
#include "journal/MemoryBudget.h"
#include "support/Eventually.h"
#include "support/JournalFiles.h"
#include "support/Utf8Oracle.h"
#include "viewer/JournalViewer.h"
#include "viewer/LazyTextMimeData.h"

namespace {

using viewer::JournalViewer;

// The Unicode text a selection must paste as, worked out a byte at a time: each break, lone or
// CR LF, one LF.
QString Expected(std::string_view text) {
    QString out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        out += text[i] == '\r'
                   ? QChar(u'\n')
                   : QChar(journal::Cp1251ToUnicode(static_cast<std::uint8_t>(text[i])));
    }
    return out;
}

// Every byte of the upper half, with breaks of each kind among them.
std::string UpperHalf() {
    std::string text = "Latin\r\n";
    for (unsigned b = 0x80; b < 0x100; ++b) {
        text += static_cast<char>(b);
        if (b % 32 == 31) {
            text += b % 64 == 31 ? "\r" : "\n";
        }
    }
    return text;
}

struct CopyCase {
    const char* name;
    std::string text;
    std::int64_t start;
    std::int64_t length;

    friend void PrintTo(const CopyCase& row, std::ostream* os) { *os << row.name; }
};

class CopyTest : public testing::TestWithParam<CopyCase> {};

TEST_P(CopyTest, PastesTheSelectionWithEachBreakOneLf) {
    const CopyCase& row = GetParam();
    JournalViewer viewer;
    viewer.resize(400, 300);
    viewer.show();
    viewer.setText(row.text);
    viewer.select(row.start, row.length);
    QTest::keyClick(&viewer, Qt::Key_C, Qt::ControlModifier);

    const QString expected = Expected(std::string_view(row.text).substr(
        static_cast<std::size_t>(row.start), static_cast<std::size_t>(row.length)));
    QClipboard* clipboard = QGuiApplication::clipboard();
    EXPECT_EQ(clipboard->text(), expected);
    ASSERT_NE(clipboard->mimeData(), nullptr);
    EXPECT_TRUE(clipboard->mimeData()->hasText());
    // What an X11 program asking for UTF8_STRING gets: the bytes of text/plain.
    EXPECT_EQ(clipboard->mimeData()->data(QStringLiteral("text/plain")), expected.toUtf8());
    EXPECT_EQ(clipboard->mimeData()->data(QStringLiteral("text/plain;charset=utf-8")),
              expected.toUtf8());
}

INSTANTIATE_TEST_SUITE_P(
    Viewer, CopyTest,
    testing::Values(CopyCase{"EveryKindOfBreak", "one\r\ntwo\rthree\nfour\r\n\r\n\n\rend", 0, 28},
                    CopyCase{"EveryByteOfTheUpperHalf", UpperHalf(), 0,
                             static_cast<std::int64_t>(UpperHalf().size())},
                    CopyCase{"CyrillicInTheMiddle", "a \xCF\xF0\xE8\xE2\xE5\xF2 b", 2, 6},
                    // From the LF of a CR LF, and up to its CR: each piece is a break alone.
                    CopyCase{"StartsInsideACrLf", "ab\r\ncd", 3, 3},
                    CopyCase{"EndsInsideACrLf", "ab\r\ncd", 0, 3}),
    [](const testing::TestParamInfo<CopyCase>& row) { return std::string(row.param.name); });

// The clipboard keeps the text it was given, whatever the viewer shows later.
TEST(Copy, PastesTheOldSelectionAfterTheViewerChangedItsText) {
    JournalViewer viewer;
    viewer.resize(400, 300);
    viewer.show();
    viewer.setText(std::string("first \xC6\xF3\xF0\xED\xE0\xEB\r\njournal"));
    QTest::keyClick(&viewer, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&viewer, Qt::Key_C, Qt::ControlModifier);
    viewer.setText(std::string("second journal, another text"));
    viewer.clear();

    const QString expected = QStringLiteral("first Журнал\njournal");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
    // Asked again: made afresh each time.
    EXPECT_EQ(QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("text/plain")),
              expected.toUtf8());
}

// Nothing selected: the clipboard keeps what it held.
TEST(Copy, NothingSelectedLeavesTheClipboard) {
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    JournalViewer viewer;
    viewer.show();
    viewer.setText(std::string("some text"));
    QTest::keyClick(&viewer, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
}

constexpr std::uint64_t kFloor = journal::MemoryAllowance::kMemoryMarginFloor;

struct BudgetCase {
    const char* name;
    // Made when the case runs: a big text made with the others at start-up would change how
    // the allocator serves every test of the process, the address space tests among them.
    std::u16string (*journal)();
    // Bytes of UTF-8 that may be taken beside the margin kept free.
    std::uint64_t usable;
    bool pasted;

    friend void PrintTo(const BudgetCase& row, std::ostream* os) { *os << row.name; }
};

class CopyWithinBudget : public FormFixture, public testing::WithParamInterface<BudgetCase> {};

// The UTF-8 of a paste is made only when it fits the memory there is; else the program asking
// gets nothing, and the window says why, once for the copy however often it is asked for.
TEST_P(CopyWithinBudget, PastesTheSelectionOrSaysItIsTooBig) {
    const BudgetCase& row = GetParam();
    const std::u16string journal = row.journal();
    ASSERT_TRUE(open(writeJournal("journal.dat", JournalBytes(journal))));
    desktop.messages.clear();
    const journal::MemoryFigures figures{kFloor + row.usable, {}};
    form->SetMemoryFigures([figures] { return figures; });
    form->RE1->setFocus();
    QTest::keyClick(form->RE1, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(form->RE1, Qt::Key_C, Qt::ControlModifier);

    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    const QByteArray first = data->data(QStringLiteral("text/plain"));
    const QByteArray second = data->data(QStringLiteral("text/plain;charset=utf-8"));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents();

    EXPECT_EQ(desktop.cursorDepth, 0);
    if (!row.pasted) {
        EXPECT_TRUE(first.isEmpty()) << first.size() << " bytes";
        EXPECT_TRUE(second.isEmpty()) << second.size() << " bytes";
        EXPECT_EQ(desktop.messages, QStringList{ui::CopyTooBigMessage()});
        // The text stays shown: only the paste failed.
        EXPECT_EQ(form->RE1->textLength(), static_cast<std::int64_t>(journal.size()));
        return;
    }
    const QByteArray expected = Expected(Cp1251(journal)).toUtf8();
    // Compared whole, reported by size: a failure would print megabytes.
    EXPECT_TRUE(first == expected) << first.size() << " bytes, not " << expected.size();
    EXPECT_TRUE(second == expected) << second.size() << " bytes, not " << expected.size();
    EXPECT_TRUE(desktop.messages.isEmpty()) << desktop.messages.join('|').toStdString();
}

// 1000 Latin letters with breaks, and 600 Cyrillic ones: 1200 bytes of UTF-8 from 600 shown.
std::u16string Latin() {
    std::u16string text;
    while (text.size() < 1000) {
        text += text.size() % 100 == 98 ? u"\r\n" : u"a";
    }
    return text.substr(0, 1000);
}
std::u16string Cyrillic() {
    return std::u16string(600, u'\u0416');
}
// A selection made beside the window, on a thread of its own.
std::u16string Big() {
    return LogLines(std::size_t{9} << 20);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CopyWithinBudget,
                         testing::Values(
                             // Each CR LF pastes as one LF: 990 bytes of UTF-8.
                             BudgetCase{"JustFits", Latin, 990, true},
                             BudgetCase{"OneByteTooBig", Latin, 989, false},
                             BudgetCase{"UnicodeJustFits", Cyrillic, 1200, true},
                             BudgetCase{"UnicodeTooBigThoughItsTextFits", Cyrillic, 1199, false},
                             BudgetCase{"BigSelectionTooBig", Big, std::uint64_t{8} << 20, false},
                             BudgetCase{"BigSelectionFits", Big, std::uint64_t{64} << 20, true}),
                         [](const testing::TestParamInfo<BudgetCase>& row) {
                             return std::string(row.param.name);
                         });

// The UTF-8 a paste of the whole journal gives, decoded from its two-byte units on their own:
// each break, CR LF or lone, one LF.
std::string PastedJournal(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto unit = static_cast<char16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                                static_cast<std::uint8_t>(bytes[i + 1]) << 8);
        const bool crBeforeLf =
            unit == u'\r' && i + 3 < bytes.size() && bytes[i + 2] == '\n' && bytes[i + 3] == '\0';
        if (crBeforeLf) continue;
        AppendUtf8(unit == u'\r' ? U'\n' : unit, out);
    }
    return out;
}

constexpr std::size_t kStretch = viewer::kCopyStretchBytes;

// Log lines of exactly `units` characters that end in no CR, so that what follows them decides
// where the next break lies.
std::u16string LinesOf(std::size_t units) {
    std::u16string text = LogLines(units);
    if (!text.empty() && text.back() == u'\r') text.back() = u'.';
    return text;
}

struct StretchCase {
    const char* name;
    // Made when the case runs, as the budget cases' journals are.
    std::u16string (*journal)();

    friend void PrintTo(const StretchCase& row, std::ostream* os) { *os << row.name; }
};

class CopyOnDemand : public FormFixture, public testing::WithParamInterface<StretchCase> {};

// A text read on demand is copied a stretch at a time: a CR LF that the end of a stretch cuts
// is still one break, and a text that ends where a stretch does loses nothing.
TEST_P(CopyOnDemand, PastesTheWholeJournalAsItsUnitsDecodeOnTheirOwn) {
    const std::string bytes = JournalBytes(GetParam().journal());
    form->TextKeeping = ui::JournalLoader::Keeping::OnDemand;
    ASSERT_TRUE(open(writeJournal("journal.dat", bytes)));
    ASSERT_EQ(desktop.messages, QStringList{"Finished"});
    ASSERT_FALSE(form->RE1->journalText().whole()) << "the text is kept, not read on demand";
    form->RE1->setFocus();
    QTest::keyClick(form->RE1, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(form->RE1, Qt::Key_C, Qt::ControlModifier);

    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    const QByteArray pasted = data->data(QStringLiteral("text/plain"));
    const std::string expected = PastedJournal(bytes);
    // Compared whole, reported by where they part: a failure would print megabytes.
    const auto [ours, theirs] =
        std::mismatch(pasted.begin(), pasted.end(), expected.begin(), expected.end());
    EXPECT_TRUE(ours == pasted.end() && theirs == expected.end())
        << pasted.size() << " bytes pasted, " << expected.size() << " expected; they part at "
        << (ours - pasted.begin()) << ": "
        << testing::PrintToString(std::string(ours, std::min(ours + 8, pasted.end()))) << " for "
        << testing::PrintToString(std::string(theirs, std::min(theirs + 8, expected.end())));
    EXPECT_TRUE(QGuiApplication::clipboard()->text() == QString::fromStdString(expected));
    EXPECT_EQ(desktop.messages, QStringList{"Finished"});
}

INSTANTIATE_TEST_SUITE_P(
    Stretches, CopyOnDemand,
    testing::Values(
        // The CR is the first stretch's last byte, its LF the next one's first.
        StretchCase{"CrLfCutByTheStretch",
                    [] { return LinesOf(kStretch - 1) + u"\r\n" + LinesOf(1000); }},
        StretchCase{"EndsOnTheStretchWithACrLf", [] { return LinesOf(kStretch - 2) + u"\r\n"; }},
        StretchCase{"EndsOnTheStretchWithALoneCr", [] { return LinesOf(kStretch - 1) + u"\r"; }},
        // Big enough to be made beside the window; each stretch cuts a CR LF, the second the
        // one that ends the text.
        StretchCase{
            "MadeBesideTheWindowEachStretchCuttingACrLf",
            [] { return LinesOf(kStretch - 1) + u"\r\n" + LinesOf(kStretch - 3) + u"\r\n"; }}),
    [](const testing::TestParamInfo<StretchCase>& row) { return std::string(row.param.name); });

// Stretches of a few bytes, over a text of log lines with Cyrillic and breaks of each kind, cut
// its CR LFs every way; the bigger ones make many pieces for the threads.
struct ThreadsCase {
    const char* name;
    std::size_t stretchBytes;
    std::size_t begin;
    // The selection's bytes; none: up to `beforeEnd` bytes before the end of the text. Tiny
    // stretches go over a few hundred bytes only, as each reads a whole block of the journal.
    std::size_t length;
    std::size_t beforeEnd;

    friend void PrintTo(const ThreadsCase& row, std::ostream* os) { *os << row.name; }
};

class PasteOnThreads : public FormFixture, public testing::WithParamInterface<ThreadsCase> {};

// A paste made on several threads gives what one thread makes, byte for byte, whatever the
// stretches cut; and a text found gone is told, whichever thread read it.
TEST_P(PasteOnThreads, GivesWhatOneThreadGives) {
    const ThreadsCase& row = GetParam();
    std::u16string journal = LogLines(std::size_t{300} << 10);
    // Lone CRs and LFs, and a CR LF every few bytes near the start, where the small cases cut.
    for (std::size_t i = 3; i < 600; i += 5) {
        journal[i] = i % 3 == 0 ? u'\r' : u'\n';
        journal[i - 1] = i % 2 == 0 ? u'\r' : u'\u0416';
    }
    const QString path = writeJournal("journal.dat", JournalBytes(journal));
    form->TextKeeping = ui::JournalLoader::Keeping::OnDemand;
    ASSERT_TRUE(open(path));
    const journal::JournalText text = form->RE1->journalText();
    ASSERT_FALSE(text.whole()) << "the text is kept, not read on demand";
    const std::string whole = journal::WholeText(text);
    const std::size_t begin = row.begin;
    const std::size_t end = row.length > 0 ? begin + row.length : whole.size() - row.beforeEnd;
    const QByteArray expected =
        Expected(std::string_view(whole).substr(begin, end - begin)).toUtf8();

    const viewer::PasteText alone =
        viewer::MakePasteText(text, begin, end, {}, {1, row.stretchBytes});
    ASSERT_EQ(alone.status, viewer::PasteText::Status::Made);
    EXPECT_TRUE(alone.utf8 == expected) << alone.utf8.size() << " bytes, not " << expected.size();
    for (const unsigned threads : {2u, 3u, 8u}) {
        std::atomic<std::uint64_t> done{0};
        const viewer::PasteText made =
            viewer::MakePasteText(text, begin, end, {}, {threads, row.stretchBytes}, &done);
        ASSERT_EQ(made.status, viewer::PasteText::Status::Made) << threads << " threads";
        EXPECT_TRUE(made.utf8 == alone.utf8)
            << threads << " threads: " << made.utf8.size() << " bytes, not " << alone.utf8.size();
        EXPECT_EQ(done.load(), 2 * (end - begin)) << "the progress ends short of the whole";
    }

    // Written over in place: every block's journal differs from what was shown.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_EQ(file.write(QByteArray(file.size(), '\x01')), file.size());
    file.close();
    for (const unsigned threads : {1u, 3u}) {
        EXPECT_EQ(viewer::MakePasteText(text, begin, end, {}, {threads, row.stretchBytes}).status,
                  viewer::PasteText::Status::Lost)
            << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stretches, PasteOnThreads,
    testing::Values(ThreadsCase{"OneByteStretches", 1, 0, 400, 0},
                    // Ends between the CR and the LF at 397 and 398.
                    ThreadsCase{"OddStretchesFromTheMiddleOfOne", 7, 5, 393, 0},
                    // From the LF of the CR LF at 7 and 8.
                    ThreadsCase{"TwoByteStretchesFromALf", 2, 8, 390, 0},
                    ThreadsCase{"StretchesAcrossBlocks", 70001, 12345, 0, 6789},
                    ThreadsCase{"OneStretch", kStretch, 1, 0, 1}),
    [](const testing::TestParamInfo<ThreadsCase>& row) { return std::string(row.param.name); });

struct ProgressCase {
    const char* name;
    // The bytes past which a paste tells its progress, against the selection's.
    std::size_t threshold;
    bool shown;

    friend void PrintTo(const ProgressCase& row, std::ostream* os) { *os << row.name; }
};

class PasteProgress : public FormFixture, public testing::WithParamInterface<ProgressCase> {};

// A big paste shows its progress in the status panel while it is made, and the panel shows what
// it did before once the paste is given.
TEST_P(PasteProgress, ShowsWhileMadeAndGoesAfterwards) {
    const ProgressCase& row = GetParam();
    const std::u16string journal = LogLines(std::size_t{200} << 10);
    ASSERT_TRUE(open(writeJournal("journal.dat", JournalBytes(journal))));
    form->RE1->setPasteProgressBytes(row.threshold);
    form->RE1->setFocus();
    QTest::keyClick(form->RE1, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(form->RE1, Qt::Key_C, Qt::ControlModifier);
    const bool hintBefore = form->Label2->isVisible();

    // Looked at as each progress is told, after the window has taken it.
    int told = 0;
    bool shownEachTime = true;
    QString name;
    QObject::connect(form->RE1, &viewer::JournalViewer::pasteProgress, form.get(), [&] {
        ++told;
        shownEachTime =
            shownEachTime && form->ProgressBar1->isVisible() && !form->Label2->isVisible();
        name = form->ProgressBar1->accessibleName();
    });
    const QByteArray pasted =
        QGuiApplication::clipboard()->mimeData()->data(QStringLiteral("text/plain"));
    EXPECT_EQ(pasted.size(), Expected(Cp1251(journal)).toUtf8().size());
    if (row.shown) {
        EXPECT_GE(told, 1);
        EXPECT_TRUE(shownEachTime);
        EXPECT_EQ(name, QStringLiteral("Copying"));
    } else {
        EXPECT_EQ(told, 0);
    }
    EXPECT_FALSE(form->ProgressBar1->isVisible()) << "the progress outlives the paste";
    EXPECT_EQ(form->Label2->isVisible(), hintBefore);
    EXPECT_EQ(desktop.cursorDepth, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Thresholds, PasteProgress,
    testing::Values(ProgressCase{"Over", 1000, true},
                    ProgressCase{"AtTheSelection", 200 << 10, false},
                    ProgressCase{"Default", viewer::JournalViewer::kPasteProgressBytes, false}),
    [](const testing::TestParamInfo<ProgressCase>& row) { return std::string(row.param.name); });

}  // namespace
