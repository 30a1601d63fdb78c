#include "platform/QtDesktop.h"

#include "platform/NativePath.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QWindow>
#include <algorithm>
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

bool IsInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
    }
}

// Keeps input from every window but one box's while that box is up: what a modal box does,
// without the window system's modality, under which Qt drops the other windows' close
// requests.
class InputHold : public QObject {
public:
    explicit InputHold(QWidget* box) : box_(box) { qApp->installEventFilter(this); }
    ~InputHold() override { qApp->removeEventFilter(this); }
    InputHold(const InputHold&) = delete;
    InputHold& operator=(const InputHold&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!IsInput(event->type())) {
            return false;
        }
        if (watched->isWidgetType()) {
            return static_cast<QWidget*>(watched)->window() != box_;
        }
        if (watched->isWindowType()) {
            return watched != box_->windowHandle();
        }
        return false;
    }

private:
    QWidget* box_;
};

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
    return ExistingNativePath(dialog.selectedFiles().constFirst());
}

void QtDesktop::showMessage(const QString& text) {
    ShowBox(title_, text, QMessageBox::NoIcon);
}

void QtDesktop::showError(const QString& text) {
    ShowBox(title_, text, QMessageBox::Critical);
}

void QtDesktop::showStoppableMessage(const QString& text) {
    QWidget* const behind = QApplication::activeWindow();
    QMessageBox box(QMessageBox::NoIcon, title_, text, QMessageBox::Ok);
    // Shown, not exec()'d: exec() makes the box modal to the window system.
    box.setWindowModality(Qt::NonModal);
    box.winId();
    if (behind != nullptr && behind->windowHandle() != nullptr) {
        // Kept above the window it speaks for, as a modal box would be.
        box.windowHandle()->setTransientParent(behind->windowHandle());
    }
    const InputHold hold(&box);
    QEventLoop loop;
    QObject::connect(&box, &QDialog::finished, &loop, &QEventLoop::quit);
    stoppable_.emplace_back(&box);
    box.show();
    box.activateWindow();
    loop.exec(QEventLoop::DialogExec);
    std::erase_if(stoppable_, [&box](const QPointer<QMessageBox>& shown) {
        return shown.isNull() || shown == &box;
    });
}

void QtDesktop::closeStoppableMessages() {
    // Copied: each box ends its own loop, which takes it off the list.
    const std::vector<QPointer<QMessageBox>> shown = stoppable_;
    for (const QPointer<QMessageBox>& box : shown) {
        if (!box.isNull()) {
            box->done(QMessageBox::Ok);
        }
    }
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
