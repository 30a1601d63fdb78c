// A journal that programs append to while it is shown: what they append is shown as it comes.

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QTest>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "FormFixture.h"
#include "journal/PieceLayouts.h"
#include "support/JournalFiles.h"
#include "ui/MatchStatus.h"
#include "ui/RtfFileSaver.h"

namespace {

void AppendBytes(const QString& path, std::string_view bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    ASSERT_EQ(file.write(bytes.data(), static_cast<qint64>(bytes.size())),
              static_cast<qint64>(bytes.size()));
}

std::u16string FirstLines() {
    return LogLines(50 * 40);
}

class FollowKinds : public FormFixture,
                    public testing::WithParamInterface<ui::JournalLoader::Keeping> {};

constexpr ui::JournalLoader::Keeping kKinds[] = {ui::JournalLoader::Keeping::InMemory,
                                                 ui::JournalLoader::Keeping::OnDemand};

std::string KindName(const testing::TestParamInfo<ui::JournalLoader::Keeping>& row) {
    return row.param == ui::JournalLoader::Keeping::InMemory ? "InMemory" : "OnDemand";
}

class Follow : public FollowKinds {
protected:
    void SetUp() override {
        FollowKinds::SetUp();
        form->TextKeeping = GetParam();
        path = writeJournal("live.dat", JournalBytes(FirstLines()));
        ASSERT_TRUE(open(path));
        ASSERT_EQ(desktop.messages, QStringList{"Finished"});
        desktop.messages.clear();
        shown = FirstLines();
    }

    // Appends `text`, in writes cut at `cuts` bytes of its journal bytes, and waits until the
    // window shows it.
    testing::AssertionResult append(std::u16string_view text, std::vector<std::size_t> cuts = {}) {
        const std::string bytes = JournalBytes(text);
        std::size_t from = 0;
        cuts.push_back(bytes.size());
        for (const std::size_t cut : cuts) {
            AppendBytes(path, std::string_view(bytes).substr(from, cut - from));
            from = cut;
            // Each piece is looked at on its own when the window is quick enough.
            QCoreApplication::processEvents();
        }
        shown += text;
        const std::string expected = Cp1251(shown);
        return Eventually([&] { return form->RE1->content() == expected; },
                          "the appended text to show");
    }

    QString path;
    std::u16string shown;
};

TEST_P(Follow, AppendedTextShowsAndACaretAtTheEndStaysThere) {
    form->RE1->setFocus();
    QTest::keyClick(form->RE1, Qt::Key_End, Qt::ControlModifier);
    ASSERT_EQ(form->RE1->caretPosition(), form->RE1->textLength());
    // A line in two writes, the second splitting a unit and a CR LF between two more.
    ASSERT_TRUE(append(u"partly written"));
    ASSERT_TRUE(append(u" line\r\nПривет\r\n", {1, 13, 15}));
    EXPECT_EQ(form->RE1->caretPosition(), form->RE1->textLength());
    EXPECT_EQ(form->RE1->endOfVisibleText(), form->RE1->textLength());
    EXPECT_TRUE(desktop.messages.isEmpty());

    // What was appended is searched.
    form->Edit1->setText(QStringLiteral("Привет"));
    QTest::keyClick(form->Edit1, Qt::Key_Return);
    ASSERT_TRUE(searchEnded());
    EXPECT_EQ(form->FoundPos, static_cast<std::int64_t>(Cp1251(shown).rfind(Cp1251(u"Привет"))));
}

TEST_P(Follow, ACaretElsewhereAndTheViewStay) {
    form->RE1->select(100, 20);
    const std::int64_t top = form->RE1->firstVisiblePosition();
    ASSERT_TRUE(append(u"one more line\r\n"));
    EXPECT_EQ(form->RE1->selectedText(), Cp1251(shown).substr(100, 20));
    EXPECT_EQ(form->RE1->caretPosition(), 120);
    EXPECT_EQ(form->RE1->firstVisiblePosition(), top);
}

// A live journal grows many times a second: the count told stays that of the text searched
// until the next search counts the grown text.
TEST_P(Follow, TheBarsCountStaysAsTheJournalGrowsAndF3CountsTheGrownText) {
    const auto matches = [&](std::u16string_view text) {
        return journal_test::PlainCount(Cp1251(text), "closed").total;
    };
    const auto bar = [&] {
        return form->MatchLabel->isVisible() ? form->MatchLabel->text() : QString();
    };
    form->Edit1->setText(QStringLiteral("closed"));
    QTest::keyClick(form->Edit1, Qt::Key_Return);
    ASSERT_TRUE(searchEnded());
    const QString counted = ui::MatchStatus::MatchText(1, matches(shown));
    ASSERT_TRUE(Eventually([&] { return bar() == counted; }, "the count"));
    ASSERT_TRUE(append(u"closed once more\r\n"));
    EXPECT_EQ(bar(), counted);
    QTest::keyClick(form->RE1, Qt::Key_F3);
    ASSERT_TRUE(searchEnded());
    const QString recounted = ui::MatchStatus::MatchText(2, matches(shown));
    EXPECT_TRUE(Eventually([&] { return bar() == recounted; }, "the grown text's count"))
        << bar().toStdString();
}

TEST_P(Follow, UndecodableLettersAreCountedInTheBarWithoutABox) {
    // Decoded as at the open, to '?', and counted.
    const auto label = [&] {
        return form->DecodeLabel->isVisible() ? form->DecodeLabel->text() : QString();
    };
    AppendBytes(path, JournalBytes(u"bad \u0451 letter\r\n"));
    ASSERT_TRUE(Eventually([&] { return label() == QStringLiteral("Cannot decode 81"); }, "one"));
    AppendBytes(path, JournalBytes(u"\u0451 and \u0451\r\n"));
    ASSERT_TRUE(Eventually([&] { return label() == QStringLiteral("Cannot decode 81 (3 times)"); },
                           "three"));
    EXPECT_EQ(form->RE1->content(), Cp1251(shown) + "bad ? letter\r\n? and ?\r\n");
    EXPECT_TRUE(desktop.messages.isEmpty());
}

TEST_P(Follow, ATruncatedJournalIsToldAsChanged) {
    ASSERT_TRUE(QFile::resize(path, 40));
    ASSERT_TRUE(Eventually([&] { return !desktop.messages.isEmpty(); }, "the message"));
    EXPECT_EQ(desktop.messages, QStringList{ui::TextLostMessage()});
    EXPECT_EQ(form->RE1->textLength(), 0);
}

TEST_P(Follow, F5OpensTheJournalAgain) {
    QTest::keyClick(form.get(), Qt::Key_F5);
    ASSERT_TRUE(Eventually([&] { return !form->IsOpening(); }, "the open to end"));
    EXPECT_EQ(desktop.messages, QStringList{"Finished"});
    EXPECT_EQ(form->RE1->content(), Cp1251(shown));
}

// A program appending to the journal every 20 ms, on a thread of its own.
class Appender {
public:
    explicit Appender(std::string path) : path_(std::move(path)) {
        thread_ = std::thread([this] { run(); });
    }
    ~Appender() { stop(); }
    Appender(const Appender&) = delete;
    Appender& operator=(const Appender&) = delete;

    // Stops, and gives what it appended.
    std::u16string stop() {
        stopped_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        return appended_;
    }

private:
    void run() {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd < 0) {
            return;
        }
        for (int line = 0; !stopped_; ++line) {
            const std::u16string text = u"line " + std::u16string(1, char16_t(u'A' + line % 26)) +
                                        u" appended while it opened\r\n";
            const std::string bytes = JournalBytes(text);
            if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
                break;
            }
            appended_ += text;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::close(fd);
    }

    const std::string path_;
    std::atomic<bool> stopped_ = false;
    // Read after the join only.
    std::u16string appended_;
    std::thread thread_;
};

using FollowFromTheOpen = FollowKinds;

// What is appended while the journal is being opened is not a change to it: the open ends as
// usual, and the appended lines follow.
TEST_P(FollowFromTheOpen, AJournalAppendedToWhileItOpensOpensAndFollows) {
    form->TextKeeping = GetParam();
    const std::u16string first = LogLines(std::size_t{4} << 20);
    const QString path = writeJournal("live.dat", JournalBytes(first));
    Appender appender(path.toStdString());
    ASSERT_TRUE(open(path));
    EXPECT_EQ(desktop.messages, QStringList{"Finished"});
    const std::string expected = Cp1251(first + appender.stop());
    EXPECT_TRUE(
        Eventually([&] { return form->RE1->content() == expected; }, "every appended line to show"))
        << "shows " << form->RE1->textLength() << " of " << expected.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Kinds, FollowFromTheOpen, testing::ValuesIn(kKinds), KindName);
INSTANTIATE_TEST_SUITE_P(Kinds, Follow, testing::ValuesIn(kKinds), KindName);

}  // namespace
