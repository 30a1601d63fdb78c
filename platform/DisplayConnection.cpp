#include "platform/DisplayConnection.h"

#include <xcb/xcb.h>

#include <cstdlib>

namespace platform {

namespace {

// The platforms Qt would try, in order: -platform, else QT_QPA_PLATFORM, each a list separated
// by ';' whose entries may carry ':options'. Empty when neither names one.
QStringList RequestedPlatforms(const QStringList& arguments) {
    QString requested = qEnvironmentVariable("QT_QPA_PLATFORM");
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if ((argument == QLatin1String("-platform") || argument == QLatin1String("--platform")) &&
            i + 1 < arguments.size()) {
            requested = arguments[i + 1];
        }
    }
    QStringList platforms;
    for (const QString& entry : requested.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        platforms << entry.section(QLatin1Char(':'), 0, 0).trimmed();
    }
    return platforms;
}

QString WhyNoX11Display() {
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) {
        return QStringLiteral("cannot connect to a display (DISPLAY is not set)");
    }
    xcb_connection_t* connection = xcb_connect(display.constData(), nullptr);
    const bool failed = xcb_connection_has_error(connection) != 0;
    xcb_disconnect(connection);
    if (failed) {
        return QStringLiteral("cannot connect to the display '%1'")
            .arg(QString::fromLocal8Bit(display));
    }
    return {};
}

}  // namespace

QString WhyNoDisplay(const QStringList& arguments) {
    const QStringList platforms = RequestedPlatforms(arguments);
    if (platforms.isEmpty()) {
        // Qt's default here is xcb, or Wayland in a Wayland session.
        if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
            return {};
        }
        return WhyNoX11Display();
    }
    for (const QString& platform : platforms) {
        // Any other platform (offscreen, Wayland, VNC, …) is left to Qt to judge.
        if (platform != QLatin1String("xcb")) {
            return {};
        }
    }
    return WhyNoX11Display();
}

}  // namespace platform
