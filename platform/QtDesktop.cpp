#include "platform/QtDesktop.h"

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <utility>

namespace platform {

namespace {

// "Description|*.ext" to Qt's "Description (*.ext)".
QString QtNameFilter(const QString& filter) {
    const qsizetype bar = filter.indexOf(QLatin1Char('|'));
    if (bar < 0) {
        return filter;
    }
    return filter.left(bar) + QStringLiteral(" (") + filter.mid(bar + 1) + QLatin1Char(')');
}

void ShowBox(const QString& title, const QString& text, QMessageBox::Icon icon) {
    // No parent: the box centres on the screen rather than on the window.
    QMessageBox box(icon, title, text, QMessageBox::Ok);
    box.exec();
}

}  // namespace

QtDesktop::QtDesktop(QString title) : title_(std::move(title)) {}

std::optional<QString> QtDesktop::chooseFile(const FileDialogSettings& settings) {
    const bool opening = settings.purpose == FileDialogSettings::Purpose::Open;
    QFileDialog dialog(QApplication::activeWindow(),
                       opening ? QStringLiteral("Open") : QStringLiteral("Save As"));
    dialog.setAcceptMode(opening ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(opening ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.setNameFilter(QtNameFilter(settings.filter));
    dialog.setDefaultSuffix(settings.defaultSuffix);

    // A full path chosen earlier wins over the initial folder, as the last choice is where the
    // user left off.
    const QFileInfo file(settings.fileName);
    const QString dir = file.isAbsolute() ? file.absolutePath() : settings.initialDir;
    if (!dir.isEmpty()) {
        dialog.setDirectory(dir);
    }
    if (!settings.fileName.isEmpty()) {
        dialog.selectFile(file.fileName());
    }
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().constFirst();
}

void QtDesktop::showMessage(const QString& text) {
    ShowBox(title_, text, QMessageBox::NoIcon);
}

void QtDesktop::showError(const QString& text) {
    ShowBox(title_, text, QMessageBox::Critical);
}

void QtDesktop::beep() {
    QApplication::beep();
}

void QtDesktop::pushBusyCursor() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

void QtDesktop::popCursor() {
    QApplication::restoreOverrideCursor();
}

}  // namespace platform
