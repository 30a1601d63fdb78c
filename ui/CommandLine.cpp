#include "ui/CommandLine.h"

#include "Version.h"

namespace ui {

CommandLine ParseCommandLine(const QStringList& arguments) {
    CommandLine line;
    bool optionsEnd = false;
    QStringList journals;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (!optionsEnd &&
            (argument == QLatin1String("--help") || argument == QLatin1String("-h"))) {
            return {CommandLine::Action::Help, {}, {}};
        }
        if (!optionsEnd && argument == QLatin1String("--version")) {
            return {CommandLine::Action::Version, {}, {}};
        }
        if (!optionsEnd && argument == QLatin1String("--")) {
            optionsEnd = true;
        } else if (!optionsEnd && argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            if (line.error.isEmpty()) {
                line.error = QStringLiteral("unknown option '%1'").arg(argument);
            }
        } else {
            journals << argument;
        }
    }
    if (!line.error.isEmpty()) {
        line.action = CommandLine::Action::Error;
    } else if (journals.size() > 1) {
        line.action = CommandLine::Action::Error;
        line.error = QStringLiteral("one journal at a time: %1 given").arg(journals.size());
    } else if (!journals.isEmpty()) {
        line.journal = journals.first();
    }
    return line;
}

QString HelpText(const QString& program) {
    return QStringLiteral(
               "Usage: %1 [FILE.dat]\n"
               "Shows a journal data file as text, to read, search and save as RTF.\n"
               "\n"
               "  FILE.dat       the journal to open once the window is shown\n"
               "  -h, --help     show this help and exit\n"
               "      --version  show the version and exit\n")
        .arg(program);
}

QString VersionText() {
    return QStringLiteral("quillmere " QUILLMERE_VERSION "\n");
}

}  // namespace ui
