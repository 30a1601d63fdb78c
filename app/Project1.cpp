#include <QApplication>
#include <QFileInfo>
#include <QTimer>
#include <climits>
#include <cstdio>
#include <vector>

#include <unistd.h>

#include "platform/ApplicationIdentity.h"
#include "platform/ApplicationTitle.h"
#include "platform/DisplayConnection.h"
#include "platform/NativePath.h"
#include "platform/QtDesktop.h"
#include "ui/CommandLine.h"
#include "ui/TForm1.h"

namespace {

// Kept as the bytes they are, so that a journal named in any encoding opens.
QStringList Arguments(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << platform::FromNativePath(argv[i]);
    }
    return arguments;
}

QString AbsolutePath(const QString& path) {
    if (path.startsWith(QLatin1Char('/'))) {
        return path;
    }
    std::vector<char> folder(PATH_MAX);
    if (::getcwd(folder.data(), folder.size()) == nullptr) {
        return QFileInfo(path).absoluteFilePath();
    }
    const QString here = platform::FromNativePath(folder.data());
    return here.endsWith(QLatin1Char('/')) ? here + path : here + QLatin1Char('/') + path;
}

void Print(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
}

int WrongCommandLine(const QString& error) {
    Print(
        stderr,
        QStringLiteral("quillmere: %1\nTry 'quillmere --help' for more information.\n").arg(error));
    return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
    // --help, --version and a wrong command line are answered before any window-system
    // connection, so they work with no display at all. The window system's own options are
    // left to it.
    const ui::CommandLine early =
        ui::ParseCommandLine(ui::WithoutWindowSystemOptions(Arguments(argc, argv)));
    if (early.action == ui::CommandLine::Action::Help) {
        Print(stdout, ui::HelpText(QFileInfo(QString::fromLocal8Bit(argv[0])).fileName()));
        return 0;
    }
    if (early.action == ui::CommandLine::Action::Version) {
        Print(stdout, ui::VersionText());
        return 0;
    }
    if (early.action == ui::CommandLine::Action::Error) {
        return WrongCommandLine(early.error);
    }

    // Qt aborts with a core dump when it finds no display; a message and a status say it better.
    const QString noDisplay = platform::WhyNoDisplay(Arguments(argc, argv));
    if (!noDisplay.isEmpty()) {
        Print(stderr, QStringLiteral("quillmere: %1\n").arg(noDisplay));
        return 1;
    }

    QApplication application(argc, argv);
    platform::IdentifyApplication();
    // The window system's own options are gone from arguments() by now; one that this platform
    // does not take is still an error.
    const ui::CommandLine line = ui::ParseCommandLine(QApplication::arguments());
    if (line.action == ui::CommandLine::Action::Error) {
        return WrongCommandLine(line.error);
    }
    platform::QtDesktop desktop(
        platform::ApplicationTitleFromProgramPath(QApplication::applicationFilePath()));
    TForm1 form1(desktop);
    form1.show();
    if (!line.journal.isEmpty()) {
        // The journal as its bytes were given: arguments() has lost those that are not UTF-8.
        const QString journal = AbsolutePath(early.journal);
        QTimer::singleShot(0, &form1, [&form1, journal] { form1.OpenJournal(journal); });
    }
    return QApplication::exec();
}
