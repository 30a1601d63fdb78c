#pragma once

#include <QString>
#include <QStringList>

namespace ui {

// What the window program is asked to do by its arguments (the program's own name first).
struct CommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    // With Run: the journal to open once the window is shown; empty for none.
    QString journal;
    // With Error: what is wrong, in one line.
    QString error;
};

// --help and --version win over anything else, so that they are answered even beside
// arguments meant for the window system.
CommandLine ParseCommandLine(const QStringList& arguments);

// `arguments` without the options the window system takes for itself when the application
// starts (-platform NAME, -style=NAME, -display NAME, -reverse, ...), with their values, in the
// single- and double-dash forms it accepts. Parsing this before the window system is there
// tells a wrong command line from one meant for it, so that the mistake is reported even where
// no window could be shown.
QStringList WithoutWindowSystemOptions(const QStringList& arguments);

QString HelpText(const QString& program);
QString VersionText();

}  // namespace ui
