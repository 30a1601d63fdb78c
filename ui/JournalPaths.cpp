/*
 * Cuts path strings at their last slash or last three characters, without looking at the disk.
 */
#include "ui/JournalPaths.h"

namespace ui {

QString DefaultSaveNameFor(const QString& journalPath) {
    return journalPath.left(std::max<qsizetype>(0, journalPath.size() - 3)) + QStringLiteral("txt");
}

QString FolderPart(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0) {
        return {};
    }
    return slash == 0 ? QStringLiteral("/") : path.left(slash);
}

QString NamePart(const QString& path) {
    // Without a slash lastIndexOf gives -1, so mid(0) returns the whole path.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

}  // namespace ui
