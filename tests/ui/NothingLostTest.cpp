// What the window does where a user could lose a file or be stuck: a Save aimed at the shown
// journal, a journal whose letters raise box after box, and a disk that fails to read.

#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <cerrno>
#include <ostream>
#include <string>

#include "FormFixture.h"
#include "journal/JournalScan.h"
#include "platform/QtDesktop.h"
#include "posixio/JournalFile.h"
#include "ui/JournalLoader.h"

namespace {

using Keeping = ui::JournalLoader::Keeping;

const char* KeepingName(Keeping keeping) {
    return keeping == Keeping::InMemory ? "InMemory" : "OnDemand";
}

// How the Save dialog's answer names the shown journal.
enum class Naming { SamePath, HardLink, SymbolicLink, OfferedName };

class SaveOverTheShownJournal : public FormFixture,
                                public testing::WithParamInterface<std::tuple<Naming, Keeping>> {};

TEST_P(SaveOverTheShownJournal, IsRefusedAndWritesNothing) {
    // Named .txt, the journal is offered as its own save name.
    const std::string bytes = JournalBytes(LogLines(2 * journal::kScanWindowBytes));
    const QString journal = writeJournal("log.txt", bytes);
    QString target = journal;
    switch (std::get<0>(GetParam())) {
        case Naming::SamePath:
        case Naming::OfferedName:
            break;
        case Naming::HardLink:
            target = journalPath("link.txt");
            ASSERT_EQ(::link(QFile::encodeName(journal).constData(),
                             QFile::encodeName(target).constData()),
                      0);
            break;
        case Naming::SymbolicLink:
            target = journalPath("symlink.txt");
            ASSERT_TRUE(QFile::link(journal, target));
            break;
    }
    form->TextKeeping = std::get<1>(GetParam());
    ASSERT_TRUE(open(journal));
    ASSERT_EQ(desktop.messages.last(), "Finished");
    const std::string shown = form->RE1->content();
    if (std::get<0>(GetParam()) == Naming::OfferedName) {
        ASSERT_EQ(form->DefaultSaveName, journal);
        target = form->DefaultSaveName;
    }

    desktop.fileAnswers.push_back(target);
    form->btnSaveClick();
    ASSERT_TRUE(Eventually([&] { return !form->IsSaving(); }, "the save to end"));

    EXPECT_EQ(desktop.errors,
              QStringList{"Cannot save over the journal that is shown: " + target + "."});
    EXPECT_TRUE(ReadFile(journal) == bytes) << "the journal was written over";
    EXPECT_EQ(form->RE1->content(), shown);
    EXPECT_TRUE(form->btnSave->isEnabled());
    EXPECT_EQ(desktop.cursorDepth, 0);
}

std::string SaveOverName(const testing::TestParamInfo<std::tuple<Naming, Keeping>>& row) {
    static const char* const kNamings[] = {"SamePath", "HardLink", "SymbolicLink", "OfferedName"};
    return std::string(kNamings[static_cast<int>(std::get<0>(row.param))]) +
           KeepingName(std::get<1>(row.param));
}

INSTANTIATE_TEST_SUITE_P(Names, SaveOverTheShownJournal,
                         testing::Combine(testing::Values(Naming::SamePath, Naming::HardLink,
                                                          Naming::SymbolicLink,
                                                          Naming::OfferedName),
                                          testing::Values(Keeping::InMemory, Keeping::OnDemand)),
                         SaveOverName);

// Another file beside the journal is still written: the refusal is for the journal alone.
class SaveBesideTheShownJournal : public FormFixture {};

TEST_F(SaveBesideTheShownJournal, IsWritten) {
    ASSERT_TRUE(open(writeJournal("log.txt", JournalBytes(u"line"))));
    desktop.fileAnswers.push_back(journalPath("other.txt"));
    form->btnSaveClick();
    ASSERT_TRUE(Eventually([&] { return !form->IsSaving(); }, "the save to end"));
    EXPECT_TRUE(desktop.errors.isEmpty());
    EXPECT_TRUE(QFile::exists(journalPath("other.txt")));
}

// The boxes of letters that cannot be decoded, on the real desktop: a journal may hold any
// number of them, and closing the window must still end them, the open and the file.
class BoxStorm : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(ShowActiveForm(form, desktop));
        form->installEventFilter(&blocked);
    }

    static QMessageBox* ShownBox() {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                return box;
            }
        }
        return nullptr;
    }

    // Counts what the window system would do to the window behind a modal box: block it, and
    // with it the close request of its title bar.
    EventCounter blocked{QEvent::WindowBlocked};

    QTemporaryDir dir;
    platform::QtDesktop desktop{QStringLiteral("Quillmere")};
    std::unique_ptr<TForm1> form;
};

TEST_F(BoxStorm, ClosingTheWindowEndsTheBoxTheOpenAndTheFile) {
    const QString journal = dir.filePath("storm.dat");
    WriteFile(journal, JournalBytes(std::u16string(3000, u'\u0401')));
    EventCounter keys{QEvent::KeyPress};
    form->RE1->installEventFilter(&keys);

    // Each box runs its own loop, so what happens while one is up is done from a timer.
    QString firstBox;
    bool journalWasOpen = false;
    QWidget* modal = nullptr;
    QPointer<QMessageBox> first;
    QTimer whileTheBoxIsUp;
    whileTheBoxIsUp.setInterval(10);
    QObject::connect(&whileTheBoxIsUp, &QTimer::timeout, [&] {
        first = ShownBox();
        if (first.isNull()) {
            return;
        }
        whileTheBoxIsUp.stop();
        firstBox = first->text();
        journalWasOpen = OpenInThisProcess(journal);
        modal = QApplication::activeModalWidget();
        QTest::keyClick(form->RE1, Qt::Key_End);
        form->close();
    });
    whileTheBoxIsUp.start();
    form->OpenJournal(journal);
    ASSERT_TRUE(Eventually([&] { return !form->IsOpening(); }, "the open to stop"));

    EXPECT_TRUE(journalWasOpen);
    EXPECT_EQ(firstBox, "Cannot decode 1");
    // The window behind the box took no input, yet was not blocked, so that its close request
    // came through.
    EXPECT_EQ(keys.count, 0) << "a key reached the window behind the box";
    EXPECT_EQ(blocked.count, 0);
    EXPECT_EQ(modal, nullptr);
    EXPECT_EQ(ShownBox(), nullptr);
    EXPECT_TRUE(first.isNull() || !first->isVisible());
    EXPECT_FALSE(form->isVisible());
    form.reset();
    EXPECT_FALSE(OpenInThisProcess(journal));
}

// A disk that fails to read is told as such, during the open or after it, never blamed on
// another program.
struct ReadFaultRow {
    const char* name;
    Keeping keeping;
    // Whether the reads fail from the start of the open, or only once the journal is shown.
    bool duringOpen;

    friend void PrintTo(const ReadFaultRow& row, std::ostream* os) { *os << row.name; }
};

class FailingDisk : public FormFixture, public testing::WithParamInterface<ReadFaultRow> {};

TEST_P(FailingDisk, SaysTheJournalCouldNotBeRead) {
    const QString message = QStringLiteral("The journal could not be read: Input/output error.");
    ASSERT_TRUE(open(writeJournal("good.dat", JournalBytes(u"good"))));
    std::u16string text = LogLines(8 * journal::kScanWindowBytes);
    text.replace(text.size() - 6, 6, u"needle");
    const QString journal = writeJournal("failing.dat", JournalBytes(text));
    form->TextKeeping = GetParam().keeping;
    desktop.messages.clear();

    if (GetParam().duringOpen) {
        const posixio::ScopedReadFault fault(journal::kScanWindowBytes, EIO);
        ASSERT_TRUE(open(journal));
        EXPECT_EQ(desktop.messages, QStringList{message});
        EXPECT_EQ(form->RE1->content(), "good");
        return;
    }
    ASSERT_TRUE(open(journal));
    ASSERT_EQ(desktop.messages, QStringList{"Finished"});
    const posixio::ScopedReadFault fault(0, EIO);
    form->Edit1->setText(QStringLiteral("needle"));
    form->CheckString();
    ASSERT_TRUE(Eventually([&] { return desktop.messages.size() > 1; }, "a message"));
    QCoreApplication::processEvents();
    EXPECT_EQ(desktop.messages, (QStringList{"Finished", message}));
}

INSTANTIATE_TEST_SUITE_P(
    Reads, FailingDisk,
    testing::Values(ReadFaultRow{"DuringTheOpenInMemory", Keeping::InMemory, true},
                    ReadFaultRow{"DuringTheOpenOnDemand", Keeping::OnDemand, true},
                    ReadFaultRow{"AfterTheOpenOnDemand", Keeping::OnDemand, false}),
    [](const testing::TestParamInfo<ReadFaultRow>& row) { return std::string(row.param.name); });

}  // namespace
