#include "platform/ApplicationTitle.h"

#include <gtest/gtest.h>

#include <QApplication>

#include "platform/ApplicationIdentity.h"

namespace {

TEST(ApplicationTitle, FromProgramFileName) {
    const struct {
        const char* path;
        const char* title;
    } cases[] = {
        {"/usr/bin/quillmere", "Quillmere"}, {"/opt/ABC.EXE", "Abc"},    {"/opt/my.tool.bin", "My"},
        {"/dir.with.dots/viewer", "Viewer"}, {"quillmere", "Quillmere"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::ApplicationTitleFromProgramPath(QString::fromUtf8(c.path)),
                  QString::fromUtf8(c.title))
            << c.path;
    }
}

// The desktop ties the window to its launcher by this name, and shows the icon in the task bar;
// with no icon theme (as here) the built-in copy has to be there and drawable.
TEST(ApplicationIdentity, NamesTheDesktopEntryAndGivesTheWindowsAnIcon) {
    const QIcon before = QApplication::windowIcon();
    platform::IdentifyApplication();
    EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("io.github.quillmere.Quillmere"));
    EXPECT_EQ(QApplication::applicationName(), QStringLiteral("quillmere"));
    EXPECT_FALSE(QApplication::applicationVersion().isEmpty());
    const QIcon icon = QApplication::windowIcon();
    for (const int size : {16, 48, 256}) {
        EXPECT_EQ(icon.pixmap(size).size(), QSize(size, size)) << size;
    }
    QApplication::setWindowIcon(before);
}

}  // namespace
