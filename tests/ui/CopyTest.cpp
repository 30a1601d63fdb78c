#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "FormFixture.h"
#include "journal/Cp1251.h"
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

}  // namespace
