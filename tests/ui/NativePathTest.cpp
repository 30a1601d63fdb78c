// File names that are not UTF-8: kept as their bytes from where the user names a journal to
// the file system.

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>
#include <ostream>
#include <string>

#include "FormFixture.h"
#include "platform/NativePath.h"

namespace {

// Checks that a file name holding arbitrary bytes survives the trip into a QString and back, then
// that such a name works in the window. The parameterized test converts each row in both
// directions without touching the disk. The fixture after it writes a real journal under a name
// that is not valid UTF-8, and its tests reach that file by path, by a drop and by the lossy name
// a dialog would give.
struct NameRow {
    const char* name;
    std::string bytes;
    // Whether the bytes are UTF-8, and so read as Qt reads them.
    bool utf8;

    friend void PrintTo(const NameRow& row, std::ostream* os) { *os << row.name; }
};

class NativePathNames : public testing::TestWithParam<NameRow> {};

TEST_P(NativePathNames, GoBackToTheirBytes) {
    const std::string& bytes = GetParam().bytes;
    const QString path = platform::FromNativePath(bytes);
    EXPECT_EQ(platform::NativePath(path), bytes);
    // For the other rows only the round trip is checked, so how the undecodable bytes are
    // represented in the QString stays free to change.
    if (GetParam().utf8) {
        EXPECT_EQ(path, QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size())));
    }
}

// The invalid rows fail in different ways: C0 AF is a two-byte spelling of '/', which must not
// come back as a plain slash, and ED B2 80 encodes the surrogate U+DC80.
INSTANTIATE_TEST_SUITE_P(
    Bytes, NativePathNames,
    testing::Values(NameRow{"Ascii", "/tmp/journal.dat", true},
                    NameRow{"Cyrillic", "/tmp/\xd0\xb6\xd1\x83\xd1\x80\xd0\xbd\xd0\xb0\xd0\xbb.dat",
                            true},
                    NameRow{"OutsideTheBasicPlane", "/tmp/\xf0\x9f\x93\x9c.dat", true},
                    NameRow{"Latin1Byte", "/tmp/\xe9t\xe9.dat", false},
                    NameRow{"CutShortSequence", "/tmp/a\xd0", false},
                    NameRow{"OverlongSlash", "/tmp/\xc0\xaf.dat", false},
                    NameRow{"EncodedSurrogate", "/tmp/\xed\xb2\x80.dat", false},
                    NameRow{"StrayContinuationBytes", "\x80\xbf\xff", false}),
    [](const testing::TestParamInfo<NameRow>& row) { return std::string(row.param.name); });

// Written with the name's bytes as they are, which QFile cannot do.
void WriteNative(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

class NativeNamedJournal : public FormFixture {
protected:
    void SetUp() override {
        FormFixture::SetUp();
        // E6 opens a three-byte sequence but 'o' cannot continue it, and FF occurs nowhere in
        // UTF-8, so both bytes are undecodable.
        native = QFile::encodeName(dir.path()).toStdString() + "/\xe6ournal\xff.dat";
        WriteNative(native, JournalBytes(u"from a Latin-1 name"));
    }
    // QTemporaryDir cannot remove a name that is not UTF-8.
    void TearDown() override { ::unlink(native.c_str()); }
    std::string native;
};

TEST_F(NativeNamedJournal, OpensFromItsPath) {
    form->OpenJournal(platform::FromNativePath(native));
    ASSERT_TRUE(Eventually([&] { return !form->IsOpening(); }, "the open to end"));
    EXPECT_EQ(desktop.messages, QStringList{"Finished"});
    EXPECT_EQ(form->RE1->content(), "from a Latin-1 name");
}

TEST_F(NativeNamedJournal, OpensWhenDropped) {
    QMimeData data;
    // Each byte outside the unreserved set is escaped on its own, E6 as %E6 and FF as %FF, while
    // '/' is exempted to keep the path's separators.
    data.setUrls(
        {QUrl::fromEncoded("file://" + QByteArray::fromStdString(native).toPercentEncoding("/"))});
    QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &drop);
    // The drop only starts the open, so the test waits for its message before reading the viewer.
    ASSERT_TRUE(EventuallyEqual([&] { return desktop.messages; }, QStringList{"Finished"},
                                "the messages of the open"));
    EXPECT_EQ(form->RE1->content(), "from a Latin-1 name");
}

// A file dialog reads names as Qt does, with U+FFFD for what is not UTF-8.
TEST_F(NativeNamedJournal, IsFoundFromTheNameADialogShows) {
    const QString shown = dir.path() + "/" + QFile::decodeName("\xe6ournal\xff.dat");
    EXPECT_EQ(platform::ExistingNativePath(shown), platform::FromNativePath(native));
    // With no matching file in the directory, the name comes back unchanged.
    const QString missing = dir.path() + "/" + QFile::decodeName("\xe6lsewhere.dat");
    EXPECT_EQ(platform::ExistingNativePath(missing), missing);
}

}  // namespace
