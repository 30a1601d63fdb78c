/*
 * Makes a title from a program path: "/opt/myApp.bin" gives "Myapp", and ".bin", with nothing
 * before its dot, gives an empty one.
 */
#include "platform/ApplicationTitle.h"

namespace platform {

QString ApplicationTitleFromProgramPath(const QString& programPath) {
    QString name = programPath.mid(programPath.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0) {
        name.truncate(dot);
    }
    if (name.isEmpty()) {
        return name;
    }
    return name.left(1).toUpper() + name.mid(1).toLower();
}

}  // namespace platform
