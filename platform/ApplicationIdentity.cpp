#include "platform/ApplicationIdentity.h"

#include <QApplication>
#include <QDirIterator>

#include "Version.h"

namespace platform {

namespace {

// The PNGs drawn from the one SVG at build time, in every size installed; no SVG icon engine is
// needed to show them.
QIcon BuiltInIcon() {
    QIcon icon;
    QDirIterator it(QStringLiteral(":/quillmere/icons"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        icon.addFile(it.next());
    }
    return icon;
}

}  // namespace

QIcon ApplicationIcon() {
    return QIcon::fromTheme(QLatin1String(kApplicationId), BuiltInIcon());
}

void IdentifyApplication() {
    QApplication::setApplicationName(QStringLiteral("quillmere"));
    QApplication::setApplicationVersion(QStringLiteral(QUILLMERE_VERSION));
    QGuiApplication::setDesktopFileName(QLatin1String(kApplicationId));
    QApplication::setWindowIcon(ApplicationIcon());
}

}  // namespace platform
