#include "ui/TForm1.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <optional>
#include <string>
#include <utility>

#include "Version.h"
#include "journal/Cp1251.h"
#include "platform/BusyCursor.h"
#include "platform/NativePath.h"
#include "posixio/MemoryFigures.h"
#include "ui/JournalFollower.h"
#include "ui/JournalLoader.h"
#include "ui/JournalOpening.h"
#include "ui/JournalPaths.h"
#include "ui/JournalSaving.h"
#include "ui/JournalSearching.h"
#include "ui/RtfFileSaver.h"
#include "ui/ShownJournal.h"
#include "ui/WindowPlacement.h"
#include "viewer/AccessibleEvents.h"
#include "viewer/JournalViewer.h"

namespace ui {

QString CopyTooBigMessage() {
    return QStringLiteral(
        "The selection is too big to copy with the memory available; select less or save it "
        "instead.");
}

}  // namespace ui

namespace {

constexpr QSize kClientSize{632, 453};
constexpr QPoint kWindowPosition{192, 107};
// The frame a window manager puts around the client area at 96 dots an inch (the outer size is
// 640x480): not known until the window is shown, but needed to keep the whole window on screen.
constexpr QSize kFrameAllowance{8, 27};
constexpr int kBarHeight = 34;

platform::FileDialogSettings OpenDialogSettings() {
    platform::FileDialogSettings settings;
    settings.purpose = platform::FileDialogSettings::Purpose::Open;
    settings.filter = QStringLiteral("Data files|*.dat");
    return settings;
}

platform::FileDialogSettings SaveDialogSettings() {
    platform::FileDialogSettings settings;
    settings.purpose = platform::FileDialogSettings::Purpose::Save;
    settings.filter = QStringLiteral("Text files|*.txt");
    settings.defaultSuffix = QStringLiteral("txt");
    return settings;
}

bool IsBlank(QChar ch) {
    return ch.unicode() <= 0x20;
}

// The term as the journal's bytes; nothing when the code page cannot hold it, since such a
// term is in no journal.
std::optional<std::string> ToCp1251(const QString& term) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(term.size()));
    for (QChar ch : term) {
        const std::optional<std::uint8_t> byte = journal::UnicodeToCp1251(ch.unicode());
        if (!byte) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<char>(*byte));
    }
    return bytes;
}

// What the last search found, read by screen readers as the window's status, by its text.
class StatusAccessible : public QAccessibleWidget {
public:
    explicit StatusAccessible(QLabel* label) : QAccessibleWidget(label, QAccessible::StatusBar) {}
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) {
            return static_cast<const QLabel*>(widget())->text();
        }
        return QAccessibleWidget::text(kind);
    }
};

// Screen readers see the window as a window, the bar at its bottom as a plain group of its
// controls, not as a framed box of its own, and the search's status as a status.
QAccessibleInterface* FormAccessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("QLabel") &&
        (object->objectName() == QLatin1String("MatchLabel") ||
         object->objectName() == QLatin1String("DecodeLabel") ||
         object->objectName() == QLatin1String("JobLabel"))) {
        return new StatusAccessible(static_cast<QLabel*>(object));
    }
    if (className == QLatin1String("TForm1") && object->isWidgetType()) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    }
    if (className == QLatin1String("QFrame") && qobject_cast<TForm1*>(object->parent())) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Grouping);
    }
    return nullptr;
}

QFrame* NewPanel(QWidget* form) {
    // Installed before the first control exists, so that no interface is made without it.
    static const bool installed = [] {
        QAccessible::installFactory(FormAccessibleFactory);
        return true;
    }();
    (void)installed;
    return new QFrame(form);
}

// How a search went, for the bar to work out the match's place from the last one's.
ui::MatchStatus::Step StepOf(const ui::JournalSearching& searching) {
    if (searching.direction() == ui::JournalSearching::Direction::Backward) {
        return ui::MatchStatus::Step::Previous;
    }
    // Only Enter searches from the top: F3 goes on from past a match.
    return searching.from() == 0 ? ui::MatchStatus::Step::FromTheTop : ui::MatchStatus::Step::Next;
}

// Named before any accessible interface can be made for it, which the name chooses.
QLabel* NewStatusLabel(QWidget* panel, const QString& name) {
    auto* label = new QLabel(panel);
    label->setObjectName(name);
    return label;
}

}  // namespace

TForm1::TForm1(platform::Desktop& desktop, QWidget* parent)
    : QWidget(parent),
      Panel1(NewPanel(this)),
      OpenDialog1(desktop, OpenDialogSettings()),
      btnOpen(new QPushButton(QStringLiteral("&Open"), Panel1)),
      RE1(new viewer::JournalViewer(this)),
      btnSave(new QPushButton(QStringLiteral("&Save"), Panel1)),
      SaveDialog1(desktop, SaveDialogSettings()),
      btnExit(new QPushButton(QStringLiteral("E&xit"), Panel1)),
      Label1(new QLabel(QStringLiteral("Find:"), Panel1)),
      Edit1(new QLineEdit(Panel1)),
      Label2(new QLabel(QStringLiteral("F3: find next"), Panel1)),
      ProgressBar1(new QProgressBar(Panel1)),
      MatchLabel(NewStatusLabel(Panel1, QStringLiteral("MatchLabel"))),
      DecodeLabel(NewStatusLabel(Panel1, QStringLiteral("DecodeLabel"))),
      JobLabel(NewStatusLabel(Panel1, QStringLiteral("JobLabel"))),
      desktop_(desktop),
      shown_(new ui::ShownJournal(this)),
      follower_(new ui::JournalFollower(*shown_, this)),
      matchStatus_(new ui::MatchStatus(MatchLabel, this)) {
    buildLayout();
    setAcceptDrops(true);

    connect(btnOpen, &QPushButton::clicked, this, &TForm1::btnOpenClick);
    connect(btnSave, &QPushButton::clicked, this, &TForm1::btnSaveClick);
    connect(btnExit, &QPushButton::clicked, this, &TForm1::btnExitClick);
    // The viewer, the copy and accessibility read the text through the viewer; whichever finds
    // it gone tells the one owner of the shown journal.
    connect(RE1, &viewer::JournalViewer::textLost, this,
            [this] { shown_->reportLost(RE1->journalText().store); });
    connect(shown_, &ui::ShownJournal::textLost, this, &TForm1::TextLost);
    connect(follower_, &ui::JournalFollower::grown, this, &TForm1::TextGrown);
    connect(matchStatus_, &ui::MatchStatus::changed, this, &TForm1::showBarHint);
    connect(RE1, &viewer::JournalViewer::copyTooBig, this,
            [this] { desktop_.showMessage(ui::CopyTooBigMessage()); });
    connect(RE1, &viewer::JournalViewer::pasteProgress, this, &TForm1::showPasteProgress);
    connect(RE1, &viewer::JournalViewer::pasteEnded, this, &TForm1::endPasteProgress);
    SetMemoryFigures([] { return posixio::ReadMemoryFigures(); });
    new platform::KeyDownFilter(Edit1, [this](platform::KeyDown& key) { Edit1KeyDown(key); });
    new platform::KeyDownFilter(RE1, [this](platform::KeyDown& key) { RE1KeyDown(key); });
    addShortcuts();

    ProgressBar1->setRange(0, 1000);
    ProgressBar1->setTextVisible(true);
    ProgressBar1->setGeometry(Label2->geometry().left(), 8, 98, 21);
    ProgressBar1->hide();
    // Progress shows only for an open or save that takes long enough for the user to wonder.
    progressDelay_.setSingleShot(true);
    progressDelay_.setInterval(300);
    connect(&progressDelay_, &QTimer::timeout, this, [this] {
        showProgress();
        progressTimer_.start();
    });
    progressTimer_.setInterval(100);
    connect(&progressTimer_, &QTimer::timeout, this, &TForm1::showProgress);
    jobNoticeTimer_.setSingleShot(true);
    jobNoticeTimer_.setInterval(4000);
    connect(&jobNoticeTimer_, &QTimer::timeout, this, [this] {
        JobLabel->clear();
        showBarHint();
    });
}

void TForm1::addShortcuts() {
    // The desktop's usual keys, beside the Alt accelerators; a button that is disabled stays
    // so for its key too.
    const auto onKey = [this](const QKeySequence& key, QWidget* scope, auto action) {
        auto* shortcut = new QShortcut(key, scope);
        shortcut->setContext(scope == this ? Qt::WindowShortcut : Qt::WidgetShortcut);
        connect(shortcut, &QShortcut::activated, this, action);
    };
    onKey(QKeySequence(QKeySequence::Open), this, [this] { btnOpen->click(); });
    onKey(QKeySequence(QKeySequence::Save), this, [this] { btnSave->click(); });
    // Not QKeySequence::Quit, which some desktops' key schemes leave without a key.
    onKey(QKeySequence(Qt::CTRL | Qt::Key_Q), this, [this] { btnExit->click(); });
    onKey(QKeySequence(QKeySequence::Find), this, [this] {
        if (Edit1->isEnabled()) {
            Edit1->setFocus(Qt::ShortcutFocusReason);
            Edit1->selectAll();
        }
    });
    onKey(QKeySequence(QKeySequence::FindPrevious), RE1, [this] { ContinueSearchBackward(); });
    onKey(QKeySequence(QKeySequence::Refresh), this, [this] { ReopenJournal(); });
    cancelWork_ = new QShortcut(QKeySequence(Qt::Key_Escape), this, this, &TForm1::cancelWork);
    cancelWork_->setContext(Qt::WindowShortcut);
    cancelWork_->setEnabled(false);
}

void TForm1::buildLayout() {
    setWindowTitle(QStringLiteral("Quillmere " QUILLMERE_VERSION));
    setFont(QFont(QStringLiteral("MS Sans Serif"), 8));
    const QScreen* startsOn = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
    const ui::WindowPlacement placement =
        startsOn == nullptr ? ui::WindowPlacement{kWindowPosition, kClientSize}
                            : ui::PlaceWindow(startsOn->availableGeometry(), kWindowPosition,
                                              kClientSize, kFrameAllowance);
    setMinimumSize(placement.clientSize);
    resize(placement.clientSize);
    move(placement.position);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(RE1, 1);
    layout->addWidget(Panel1);

    Panel1->setFixedHeight(kBarHeight);
    Panel1->setFrameShape(QFrame::NoFrame);
    Panel1->setFocusPolicy(Qt::NoFocus);
    Label1->setGeometry(266, 11, 23, 13);
    Label1->setEnabled(false);
    Label2->setGeometry(520, 10, 98, 13);
    // From the field's end to the bar's, for "Match 3,412 of 3,412" in a wide stand-in font.
    MatchLabel->setGeometry(490, 10, 140, 13);
    MatchLabel->hide();
    // Two rows where one is too narrow for "Cannot decode 81 (12 times)".
    DecodeLabel->setGeometry(490, 3, 146, 30);
    DecodeLabel->setWordWrap(true);
    DecodeLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    DecodeLabel->hide();
    JobLabel->setGeometry(DecodeLabel->geometry());
    JobLabel->setWordWrap(true);
    JobLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    JobLabel->hide();
    btnOpen->setGeometry(2, 6, 75, 25);
    btnSave->setGeometry(83, 6, 75, 25);
    btnExit->setGeometry(165, 6, 84, 25);
    Edit1->setGeometry(296, 8, 185, 21);
    Edit1->setEnabled(false);
    // The caption stays "Find:" with no mnemonic; as the field's buddy it labels it for
    // screen readers, which also hear the field's own name.
    Label1->setBuddy(Edit1);
    Edit1->setAccessibleName(QStringLiteral("Find"));
    RE1->setAccessibleName(QStringLiteral("Journal text"));
    // The requested font is often missing here and its stand-in runs wider: let the labels
    // grow from their places rather than cut their text.
    for (QLabel* label : {Label1, Label2}) {
        label->resize(label->sizeHint().expandedTo(label->size()));
    }

    setTabOrder(btnOpen, btnSave);
    setTabOrder(btnSave, btnExit);
    setTabOrder(btnExit, Edit1);
    setTabOrder(Edit1, RE1);
    btnOpen->setFocus();
}

void TForm1::btnOpenClick() {
    if (!OpenDialog1.execute()) {
        return;
    }
    OpenJournal(OpenDialog1.fileName());
}

void TForm1::OpenJournal(const QString& path) {
    if (IsBusy()) {
        return;
    }
    // The open dialog starts at this journal next time, as if it had been chosen there.
    OpenDialog1.setFileName(path);
    DefaultSaveName = ui::DefaultSaveNameFor(path);
    SaveDialog1.setInitialDir(ui::FolderPart(path));
    SaveDialog1.setFileName(ui::NamePart(DefaultSaveName));

    auto loader = std::make_unique<ui::JournalLoader>();
    loader->setKeeping(TextKeeping);
    loader->setMemoryFigures(readMemoryFigures_);
    const ui::JournalLoader::Outcome outcome = loader->map(path);
    if (outcome != ui::JournalLoader::Outcome::Ready) {
        desktop_.showMessage(ui::JournalLoader::MessageFor(outcome));
        return;
    }

    // The viewer keeps the previous journal until the new one is ready, so that a journal
    // that cannot be shown, or whose opening is cancelled, leaves the old one in place.
    openingPath_ = path;
    auto* opening = new ui::JournalOpening(std::move(loader), this);
    // A journal may hold any number of letters that cannot be decoded: closing the window
    // must still end the open and the program.
    connect(opening, &ui::BackgroundJob::message, this,
            [this](const QString& text) { desktop_.showStoppableMessage(text); });
    if (!startJob(opening, QStringLiteral("Opening journal"))) {
        desktop_.showMessage(
            ui::JournalLoader::MessageFor(ui::JournalLoader::Outcome::OutOfMemory));
    }
}

bool TForm1::startJob(ui::BackgroundJob* job, const QString& what) {
    jobNoticeTimer_.stop();
    JobLabel->clear();
    jobName_ = what;
    ProgressBar1->setAccessibleName(what);
    busy_.emplace(desktop_);
    job_ = job;
    setCommandsEnabled(false);
    connect(job, &ui::BackgroundJob::ended, this, &TForm1::jobEnded);
    if (!job->start()) {
        delete std::exchange(job_, nullptr);
        endWork();
        return false;
    }
    cancelWork_->setEnabled(true);
    progressDelay_.start();
    return true;
}

void TForm1::jobEnded() {
    ui::BackgroundJob* job = std::exchange(job_, nullptr);
    // Its thread has ended; it goes once this signal has been delivered.
    job->deleteLater();
    const bool cancelled = job->cancelled();
    if (cancelled) {
        JobLabel->setText(QStringLiteral("%1 cancelled").arg(jobName_));
        jobNoticeTimer_.start();
    }
    endWork();
    if (cancelled) {
        // Told once the notice shows: screen readers pass over what is hidden.
        viewer::TellNameChanged(JobLabel);
    }
    if (auto* opening = qobject_cast<ui::JournalOpening*>(job)) {
        OpenEnded(*opening);
    } else if (auto* saving = qobject_cast<ui::JournalSaving*>(job)) {
        SaveEnded(*saving);
    } else if (auto* searching = qobject_cast<ui::JournalSearching*>(job)) {
        SearchEnded(*searching);
    }
}

void TForm1::SetMemoryFigures(ui::JournalLoader::ReadMemoryFigures readFigures) {
    readMemoryFigures_ = std::move(readFigures);
    RE1->setMemoryFigures(readMemoryFigures_);
}

bool TForm1::IsOpening() const {
    return qobject_cast<ui::JournalOpening*>(job_) != nullptr;
}

void TForm1::CancelOpen() {
    if (IsOpening()) {
        job_->cancel();
    }
}

void TForm1::OpenEnded(ui::JournalOpening& opening) {
    const ui::JournalOpening::Result result = opening.result();
    if (result == ui::JournalOpening::Result::Ready) {
        showJournal(opening.takeText(), opening.file());
        shownPath_ = openingPath_;
        // Screen readers tell which journal the text is.
        RE1->setAccessibleDescription(ui::NamePart(openingPath_));
    }
    if (result == ui::JournalOpening::Result::Failed) {
        desktop_.showMessage(opening.failureMessage());
        return;
    }
    if (result == ui::JournalOpening::Result::Cancelled) {
        return;
    }
    desktop_.showMessage(QStringLiteral("Finished"));
    Label1->setEnabled(true);
    Edit1->setEnabled(true);
    Edit1->setFocus();
}

void TForm1::ShowText(journal::JournalText text) {
    if (IsBusy()) {
        return;
    }
    showJournal(std::move(text), std::nullopt);
    Label1->setEnabled(true);
    Edit1->setEnabled(true);
}

void TForm1::showJournal(journal::JournalText text, std::optional<posixio::FileIdentity> file) {
    shown_->show(std::move(text), std::move(file));
    shownPath_.clear();
    RE1->setText(shown_->text());
    // The last search told of the journal shown before.
    RE1->setMatchTerm({});
    matchStatus_->clear();
    undecodable_ = 0;
    DecodeLabel->clear();
    showBarHint();
    follower_->follow();
}

bool TForm1::ShowGrownText(journal::Growth growth) {
    if (growth.status != journal::Growth::Status::Grown || !shown_->grow(std::move(growth.text))) {
        return false;
    }
    TextGrown(static_cast<int>(growth.reports.size()),
              growth.reports.empty() ? QString() : QString::fromStdString(growth.reports.back()));
    return true;
}

void TForm1::TextGrown(int undecodable, const QString& report) {
    // The bar's count stays that of the text searched: a live journal grows many times a
    // second, and a count stopped at each growth would never be told. F3 counts the grown text.
    RE1->setGrownText(shown_->text());
    if (undecodable > 0) {
        // A live journal would raise a box a second: the bar counts them instead.
        undecodable_ += undecodable;
        DecodeLabel->setText(undecodable_ == 1
                                 ? report
                                 : QStringLiteral("%1 (%2 times)").arg(report).arg(undecodable_));
        showBarHint();
    }
}

void TForm1::ReopenJournal() {
    if (!shownPath_.isEmpty() && btnOpen->isEnabled()) {
        OpenJournal(shownPath_);
    }
}

bool TForm1::IsSaving() const {
    return qobject_cast<ui::JournalSaving*>(job_) != nullptr;
}

bool TForm1::IsBusy() const {
    return job_ != nullptr;
}

void TForm1::cancelWork() {
    if (job_ != nullptr) {
        job_->cancel();
    }
}

void TForm1::endWork() {
    progressDelay_.stop();
    progressTimer_.stop();
    ProgressBar1->hide();
    showBarHint();
    cancelWork_->setEnabled(false);
    busy_.reset();
    setCommandsEnabled(true);
}

void TForm1::setCommandsEnabled(bool enabled) {
    // While a job runs, nothing may start another command; the search field comes back as it
    // was. A search leaves the field to the user, who may type the next term meanwhile.
    if (!enabled) {
        searchWasEnabled_ = Edit1->isEnabled();
    }
    for (QWidget* control : {static_cast<QWidget*>(btnOpen), static_cast<QWidget*>(btnSave),
                             static_cast<QWidget*>(btnExit)}) {
        control->setEnabled(enabled);
    }
    const bool field = (enabled || IsSearching()) && searchWasEnabled_;
    Label1->setEnabled(field);
    Edit1->setEnabled(field);
}

void TForm1::showProgress() {
    if (!IsBusy()) {
        return;
    }
    const double done = job_->progress();
    ProgressBar1->setValue(static_cast<int>(done * ProgressBar1->maximum()));
    if (!ProgressBar1->isVisible()) {
        ProgressBar1->show();
        showBarHint();
    }
}

void TForm1::showPasteProgress(double done) {
    // A job running keeps the bar: its progress goes on after the paste, which takes seconds.
    if (IsBusy()) {
        return;
    }
    ProgressBar1->setAccessibleName(QStringLiteral("Copying"));
    ProgressBar1->setValue(static_cast<int>(done * ProgressBar1->maximum()));
    if (!ProgressBar1->isVisible()) {
        ProgressBar1->show();
        showBarHint();
    }
}

void TForm1::endPasteProgress() {
    if (IsBusy()) {
        return;
    }
    ProgressBar1->hide();
    showBarHint();
}

void TForm1::showBarHint() {
    const bool progress = ProgressBar1->isVisible();
    const bool notice = !progress && !JobLabel->text().isEmpty();
    JobLabel->setVisible(notice);
    const bool status = !progress && !notice && !matchStatus_->text().isEmpty();
    const bool decode = !progress && !status && !DecodeLabel->text().isEmpty();
    MatchLabel->setVisible(status);
    DecodeLabel->setVisible(decode);
    Label2->setVisible(!progress && !status && !decode);
}

void TForm1::closeEvent(QCloseEvent* event) {
    // The work stops with the window; its thread is waited for when the window goes. A box
    // the open waits on goes too.
    cancelWork();
    desktop_.closeStoppableMessages();
    QWidget::closeEvent(event);
}

namespace {

// The journal a drag carries: its first local file, or nothing.
std::optional<QString> DroppedJournal(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls() || data->urls().isEmpty()) {
        return std::nullopt;
    }
    const QUrl url = data->urls().first();
    if (!url.isLocalFile()) {
        return std::nullopt;
    }
    // From the URL's own bytes: a name that is not UTF-8 comes percent-encoded, and
    // toLocalFile() would put U+FFFD in its place.
    return platform::FromNativePath(
        QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString());
}

// The journal is only read, so a drop copies or links it. A Move, which a file manager may
// propose first, would let the source delete the journal once the drop is taken.
std::optional<Qt::DropAction> JournalDropAction(const QDropEvent* event) {
    for (const Qt::DropAction action : {Qt::CopyAction, Qt::LinkAction}) {
        if (event->possibleActions().testFlag(action)) {
            return action;
        }
    }
    return std::nullopt;
}

// Anything but a local file is refused, which shows the no-drop cursor; so is everything while
// a journal opens, and a drag that can only be moved.
void AcceptJournalsOnly(QDragMoveEvent* event, bool accepting) {
    const std::optional<Qt::DropAction> action = JournalDropAction(event);
    if (accepting && action && DroppedJournal(event->mimeData())) {
        event->setDropAction(*action);
        event->accept();
    } else {
        event->ignore();
    }
}

}  // namespace

void TForm1::dragEnterEvent(QDragEnterEvent* event) {
    AcceptJournalsOnly(event, !IsBusy());
}

void TForm1::dragMoveEvent(QDragMoveEvent* event) {
    AcceptJournalsOnly(event, !IsBusy());
}

void TForm1::dropEvent(QDropEvent* event) {
    const std::optional<QString> path = DroppedJournal(event->mimeData());
    const std::optional<Qt::DropAction> action = JournalDropAction(event);
    if (!path || !action) {
        event->ignore();
        return;
    }
    event->setDropAction(*action);
    event->accept();
    // Opened once the drag has ended: the open shows modal boxes, which must not run inside
    // the drag source's own loop.
    QTimer::singleShot(0, this, [this, journal = *path] { OpenJournal(journal); });
}

void TForm1::btnSaveClick() {
    if (IsBusy() || !SaveDialog1.execute() || RE1->textLength() == 0) {
        return;
    }
    // Written over, the journal would be lost, and with it the text shown from it: whatever
    // name or link the dialog gave for it.
    if (shown_->file() &&
        posixio::IdentityOf(platform::NativePath(SaveDialog1.fileName())) == shown_->file()) {
        desktop_.showError(
            ui::WithFullStop(QStringLiteral("Cannot save over the journal that is shown: ") +
                             SaveDialog1.fileName()));
        return;
    }
    if (!startJob(new ui::JournalSaving(shown_->text(), SaveDialog1.fileName(), this),
                  QStringLiteral("Saving"))) {
        desktop_.showError(ui::RtfFileSaver::MessageFor(ui::RtfFileSaver::Outcome::WriteFailed,
                                                        SaveDialog1.fileName()));
    }
}

void TForm1::SaveEnded(ui::JournalSaving& saving) {
    const ui::RtfFileSaver::Outcome outcome = saving.outcome();
    if (outcome == ui::RtfFileSaver::Outcome::TextLost) {
        shown_->reportLost(saving.text().store);
        return;
    }
    if (outcome != ui::RtfFileSaver::Outcome::Saved &&
        outcome != ui::RtfFileSaver::Outcome::Cancelled) {
        desktop_.showError(ui::RtfFileSaver::MessageFor(outcome, saving.path()));
    }
}

void TForm1::TextLost(int readError) {
    // A search of the text gone ends as if cancelled; the user hears of the loss alone.
    if (IsSearching()) {
        job_->cancel();
    }
    RE1->clear();
    shown_->clear();
    follower_->follow();
    matchStatus_->clear();
    searchWasEnabled_ = false;
    Label1->setEnabled(false);
    Edit1->setEnabled(false);
    // A failing disk is told as such, not as another program's change.
    desktop_.showMessage(readError != 0 ? ui::ReadFailedMessage(readError) : ui::TextLostMessage());
}

void TForm1::btnExitClick() {
    close();
}

QString TForm1::searchTerm() const {
    const QString text = Edit1->text();
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsBlank(text[begin])) {
        ++begin;
    }
    while (end > begin && IsBlank(text[end - 1])) {
        --end;
    }
    return text.mid(begin, end - begin);
}

bool TForm1::IsSearching() const {
    return qobject_cast<ui::JournalSearching*>(job_) != nullptr;
}

void TForm1::startSearch(std::string term, std::int64_t from,
                         ui::JournalSearching::Direction direction) {
    auto* searching = new ui::JournalSearching(shown_->text(), std::move(term),
                                               static_cast<std::uint64_t>(from), direction, this);
    if (!startJob(searching, QStringLiteral("Finding"))) {
        // No thread to search on: as good as a miss, which leaves the user where they were.
        desktop_.beep();
    }
}

void TForm1::SearchEnded(ui::JournalSearching& searching) {
    switch (searching.result()) {
        case ui::JournalSearching::Result::Found:
            FoundPos = searching.found();
            selectMatch(searching.termBytes());
            RE1->setMatchTerm(searching.term());
            matchStatus_->found(searching.text(), searching.term(),
                                static_cast<std::uint64_t>(FoundPos), StepOf(searching));
            break;
        case ui::JournalSearching::Result::NotFound:
            FoundPos = -1;
            desktop_.beep();
            RE1->setMatchTerm(searching.term());
            matchStatus_->notFound();
            break;
        case ui::JournalSearching::Result::TextLost:
            shown_->reportLost(searching.text().store);
            break;
        case ui::JournalSearching::Result::Cancelled:
            break;
    }
}

void TForm1::selectMatch(std::size_t termBytes) {
    RE1->setFocus();
    RE1->select(FoundPos, static_cast<std::int64_t>(termBytes));
}

void TForm1::CheckString() {
    // One search at a time, and none while a journal opens or is saved.
    if (IsBusy()) {
        return;
    }
    const QString term = searchTerm();
    if (term.isEmpty()) {
        desktop_.beep();
        Edit1->setFocus();
        return;
    }
    std::optional<std::string> bytes = ToCp1251(term);
    if (!bytes) {
        // A letter the journal's code page lacks: the term is in no journal.
        FoundPos = -1;
        desktop_.beep();
        matchStatus_->notFound();
        return;
    }
    startSearch(std::move(*bytes), 0, ui::JournalSearching::Direction::Forward);
}

void TForm1::ContinueSearch() {
    continueSearch(ui::JournalSearching::Direction::Forward);
}

void TForm1::ContinueSearchBackward() {
    continueSearch(ui::JournalSearching::Direction::Backward);
}

void TForm1::continueSearch(ui::JournalSearching::Direction direction) {
    if (IsBusy()) {
        return;
    }
    const QString term = searchTerm();
    if (term.isEmpty()) {
        desktop_.beep();
        if (Edit1->isEnabled()) {
            Edit1->setFocus();
        }
        return;
    }
    if (FoundPos == -1) {
        desktop_.beep();
        return;
    }
    std::optional<std::string> bytes = ToCp1251(term);
    if (!bytes) {
        // A letter the journal's code page lacks: the term is in no journal.
        FoundPos = -1;
        desktop_.beep();
        matchStatus_->notFound();
        return;
    }
    const std::int64_t from = direction == ui::JournalSearching::Direction::Forward
                                  ? FoundPos + static_cast<std::int64_t>(bytes->size())
                                  : FoundPos;
    startSearch(std::move(*bytes), from, direction);
}

void TForm1::Edit1KeyDown(platform::KeyDown& key) {
    const bool enter = key.key == Qt::Key_Return || key.key == Qt::Key_Enter;
    if (enter && key.modifiers == Qt::NoModifier) {
        CheckString();
        key.handled = true;
    }
}

void TForm1::RE1KeyDown(platform::KeyDown& key) {
    if (key.key == Qt::Key_F3 && key.modifiers == Qt::NoModifier) {
        ContinueSearch();
        key.handled = true;
    }
}
