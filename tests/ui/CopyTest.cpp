#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMimeData>
#include <QTest>
#include <cstdint>
#include <string>
#include <string_view>

#include "FormFixture.h"
#include "journal/Cp1251.h"
#include "journal/MemoryBudget.h"
#include "support/Eventually.h"
#include "support/JournalFiles.h"
#include "viewer/JournalViewer.h"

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

}  // namespace
