/*
 * Turns the program's arguments into one action, and supplies the help and version texts. The
 * parser walks the list once, gathering journal names and the first error, and decides between
 * them at the end. A separate filter copies an argument list without the options meant for the
 * window system; its result still starts with the program's name, so it can go straight into the
 * parser.
 */
#include "ui/CommandLine.h"

#include "Version.h"

namespace ui {

CommandLine ParseCommandLine(const QStringList& arguments) {
    CommandLine line;
    bool optionsEnd = false;
    QStringList journals;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // Checked before the errors gathered so far are looked at: "--bad --help" gives Help, with
        // a fresh result that drops the error. After "--" the same word is a journal's name.
        if (!optionsEnd &&
            (argument == QLatin1String("--help") || argument == QLatin1String("-h"))) {
            return {CommandLine::Action::Help, {}, {}};
        }
        if (!optionsEnd && argument == QLatin1String("--version")) {
            return {CommandLine::Action::Version, {}, {}};
        }
        if (!optionsEnd && argument == QLatin1String("--")) {
            // A lone "-" is too short to be an option and falls through to the names.
            optionsEnd = true;
        } else if (!optionsEnd && argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            // Only the first unknown option is reported.
            if (line.error.isEmpty()) {
                line.error = QStringLiteral("unknown option '%1'").arg(argument);
            }
        } else {
            journals << argument;
        }
    }
    if (!line.error.isEmpty()) {
        // An unknown option outranks a surplus of names. With neither, the action stays Run, and
        // the journal stays empty when no name was given.
        line.action = CommandLine::Action::Error;
    } else if (journals.size() > 1) {
        line.action = CommandLine::Action::Error;
        line.error = QStringLiteral("one journal at a time: %1 given").arg(journals.size());
    } else if (!journals.isEmpty()) {
        line.journal = journals.first();
    }
    return line;
}

namespace {

// The options that the application object and its platform plugins take out of the arguments.
// Leaving one out here would turn it into an error where no window system is there to take it,
// so the list errs on the side of options some platforms only know.
constexpr const char* kValuedWindowSystemOptions[] = {"platform",
                                                      "platformpluginpath",
                                                      "platformtheme",
                                                      "plugin",
                                                      "qwindowgeometry",
                                                      "geometry",
                                                      "qwindowtitle",
                                                      "title",
                                                      "qwindowicon",
                                                      "icon",
                                                      "style",
                                                      "stylesheet",
                                                      "session",
                                                      "display",
                                                      "name",
                                                      "visual",
                                                      "cmap",
                                                      "qmljsdebugger"};
constexpr const char* kFlagWindowSystemOptions[] = {"reverse", "widgetcount", "sync",
                                                    "nograb",  "dograb",      "testability"};

// Compares whole names, case included, without their dashes.
bool NamedIn(QStringView name, const auto& names) {
    for (const char* known : names) {
        if (name == QLatin1String(known)) {
            return true;
        }
    }
    return false;
}

}  // namespace

QStringList WithoutWindowSystemOptions(const QStringList& arguments) {
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // The program's name is kept even if it begins with a dash, and names pass through
        // untouched.
        if (i == 0 || argument == QLatin1String("--") || !argument.startsWith(QLatin1Char('-'))) {
            kept << argument;
            // Past "--" everything is a name, as for our own parse.
            if (argument == QLatin1String("--")) {
                kept << arguments.mid(i + 1);
                break;
            }
            continue;
        }
        // -name and --name are the same option; -name=value gives the value in place.
        QStringView name =
            QStringView(argument).mid(argument.startsWith(QLatin1String("--")) ? 2 : 1);
        // For "--style=fusion" the name is "style=fusion" with the sign at 5, so "style" is looked
        // up and the whole argument dropped. A flag with a value, such as "-reverse=1", is kept
        // and left for the parser to refuse.
        const qsizetype equals = name.indexOf(QLatin1Char('='));
        if (equals >= 0) {
            if (!NamedIn(name.left(equals), kValuedWindowSystemOptions)) {
                kept << argument;
            }
        } else if (NamedIn(name, kValuedWindowSystemOptions)) {
            // "-platform offscreen a.dat" leaves just "a.dat". When the option comes last, the
            // index passes the end and the loop stops.
            ++i;  // its value
        } else if (!NamedIn(name, kFlagWindowSystemOptions)) {
            // Anything unrecognised stays, "--help" and misspelt options included, so that
            // ParseCommandLine can answer it.
            kept << argument;
        }
    }
    return kept;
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
    // The literals are joined at compile time, so QUILLMERE_VERSION must be a string literal
    // itself.
    return QStringLiteral("quillmere " QUILLMERE_VERSION "\n");
}

}  // namespace ui
