#include <QApplication>
#include <QFileInfo>
#include <QTimer>
#include <cstdio>

#include "platform/ApplicationTitle.h"
#include "platform/QtDesktop.h"
#include "ui/CommandLine.h"
#include "ui/TForm1.h"

namespace {

QStringList Arguments(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    return arguments;
}

void Print(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
}

}  // namespace

int main(int argc, char* argv[]) {
    // --help and --version are answered before any window-system connection, so they work
    // with no display at all.
    const ui::CommandLine early = ui::ParseCommandLine(Arguments(argc, argv));
    if (early.action == ui::CommandLine::Action::Help) {
        Print(stdout, ui::HelpText(QFileInfo(QString::fromLocal8Bit(argv[0])).fileName()));
        return 0;
    }
    if (early.action == ui::CommandLine::Action::Version) {
        Print(stdout, ui::VersionText());
        return 0;
    }

    QApplication application(argc, argv);
    // The window system's own options are gone from arguments() by now.
    const ui::CommandLine line = ui::ParseCommandLine(QApplication::arguments());
    if (line.action == ui::CommandLine::Action::Error) {
        Print(stderr,
              QStringLiteral("quillmere: %1\nTry 'quillmere --help' for more information.\n")
                  .arg(line.error));
        return 2;
    }
    platform::QtDesktop desktop(
        platform::ApplicationTitleFromProgramPath(QApplication::applicationFilePath()));
    TForm1 form1(desktop);
    form1.show();
    if (!line.journal.isEmpty()) {
        const QString journal = QFileInfo(line.journal).absoluteFilePath();
        QTimer::singleShot(0, &form1, [&form1, journal] { form1.OpenJournal(journal); });
    }
    return QApplication::exec();
}
