#pragma once

#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string>

#include "journal/JournalGrowth.h"
#include "journal/JournalText.h"
#include "journal/TextStore.h"
#include "platform/BusyCursor.h"
#include "platform/Desktop.h"
#include "platform/FileDialog.h"
#include "platform/KeyDownFilter.h"
#include "ui/BackgroundJob.h"
#include "ui/JournalLoader.h"
#include "ui/JournalOpening.h"
#include "ui/JournalSaving.h"
#include "ui/JournalSearching.h"
#include "ui/MatchStatus.h"

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QFrame;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QShortcut;
class QCloseEvent;

namespace viewer {
class JournalViewer;
}

namespace ui {
class JournalFollower;
class ShownJournal;
}  // namespace ui

namespace ui {
// What the user is told when a paste found no memory for the copied selection.
QString CopyTooBigMessage();
}  // namespace ui

// The main window: a viewer above a command bar with Open, Save, Exit and the search field.
//
// The controls keep the short names the window has always had; what each one is:
//   Panel1        the command bar at the bottom
//   btnOpen       Open: the open dialog, then the open of the chosen journal (a JournalOpening)
//   btnSave       Save: the save dialog, then the RTF document (a JournalSaving)
//   btnExit       Exit: closes the window
//   RE1           the viewer of the shown journal's text (viewer::JournalViewer)
//   Label1        "Find:", the search field's label
//   Edit1         the search field: Enter finds from the top (a JournalSearching, as F3 is)
//   Label2        "F3: find next", replaced by ProgressBar1 while a job takes long, and by
//                 MatchLabel while it tells of the last search, by DecodeLabel otherwise
//   MatchLabel    "Match 3 of 3,412" or "Not found" (a MatchStatus)
//   DecodeLabel   "Cannot decode 81 (12 times)" for text appended while shown
//   JobLabel      "Saving cancelled" for a few seconds after Esc stops a job
//   OpenDialog1, SaveDialog1  the file dialogs, through the Desktop seam
// The shown journal's text is owned by a ShownJournal; each open, Save and search runs as a
// BackgroundJob beside the window, started by startJob() and ended in jobEnded().
class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(platform::Desktop& desktop, QWidget* parent = nullptr);

    // The controls, in the window's declaration order.
    QFrame* Panel1;
    platform::FileDialog OpenDialog1;
    QPushButton* btnOpen;
    viewer::JournalViewer* RE1;
    QPushButton* btnSave;
    platform::FileDialog SaveDialog1;
    QPushButton* btnExit;
    QLabel* Label1;
    QLineEdit* Edit1;
    QLabel* Label2;
    // How far an open or a save has come, in place of Label2 while it runs.
    QProgressBar* ProgressBar1;
    // What the last search found, in place of Label2 while it has something to tell.
    QLabel* MatchLabel;
    // "Cannot decode 81 (12 times)": the characters of text appended while shown that could not
    // be decoded, in place of Label2 while the search has nothing to tell.
    QLabel* DecodeLabel;
    // "Opening journal cancelled": told for a few seconds once Esc has stopped a job, so that
    // screen readers, which hear it as a status, learn that the work stopped.
    QLabel* JobLabel;

    void btnOpenClick();
    // Opens `path` as if it had been chosen in the open dialog: for a journal dropped on the
    // window or named on the command line.
    void OpenJournal(const QString& path);
    // Shows `text` as an open of a journal would, with no file behind it: for tests that give
    // the window texts of their own, such as ones no journal file holds.
    void ShowText(journal::JournalText text);
    // Shows the shown text grown by what was appended to its journal, as following its file
    // does: for tests whose journals have no file. False, with nothing changed, when `growth`
    // did not grow the text shown now.
    bool ShowGrownText(journal::Growth growth);
    // Whether a journal is being opened; its end is told by OpenEnded.
    bool IsOpening() const;
    // Esc: stops the open under way, leaving the journal shown before it.
    void CancelOpen();
    void btnSaveClick();
    // F5: opens the shown journal's file again, as the open command would.
    void ReopenJournal();
    // Whether the shown text is being saved; its end is told by SaveEnded.
    bool IsSaving() const;
    void btnExitClick();
    void CheckString();
    void ContinueSearch();
    // Shift+F3: the occurrence before the last match, by the same rules as ContinueSearch.
    void ContinueSearchBackward();
    // Whether a search is under way; its end is told by SearchEnded.
    bool IsSearching() const;
    void RE1KeyDown(platform::KeyDown& key);
    void Edit1KeyDown(platform::KeyDown& key);

    // The path the shown journal's text is offered to be saved under.
    QString DefaultSaveName;
    // Position of the last match in the viewer, or -1 after a search that found nothing.
    std::int64_t FoundPos = 0;
    // How the next journal's text is kept: as memory allows in the program; tests choose.
    ui::JournalLoader::Keeping TextKeeping = ui::JournalLoader::Keeping::AsMemoryAllows;
    // Where opens and copies from now on learn how much memory there is: the system's figures
    // in the program; tests give figures of their own.
    void SetMemoryFigures(ui::JournalLoader::ReadMemoryFigures readFigures);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildLayout();
    // Every open, Save and search runs as a job beside the window, started and ended here,
    // which handles the controls, the busy cursor, the progress and Esc once for all of them.
    // `what` names the job to screen readers, on the progress bar and when it is cancelled.
    bool startJob(ui::BackgroundJob* job, const QString& what);
    void jobEnded();
    void OpenEnded(ui::JournalOpening& opening);
    void SaveEnded(ui::JournalSaving& saving);
    void SearchEnded(ui::JournalSearching& searching);
    // The shown journal no longer holds the text: nothing of it is shown or searched.
    void TextLost(int readError);
    // The shown text grew by what was appended to its journal.
    void TextGrown(int undecodable, const QString& report);
    bool IsBusy() const;
    // Esc: stops the job under way.
    void cancelWork();
    void endWork();
    void setCommandsEnabled(bool enabled);
    void showProgress();
    // The progress of a big paste the viewer is making, under the name "Copying".
    void showPasteProgress(double done);
    void endPasteProgress();
    // Shows `text`, read from `file` when there is one, in place of the journal shown before.
    void showJournal(journal::JournalText text, std::optional<posixio::FileIdentity> file);
    // Which of the progress, the last search's status and "F3: find next" the bar shows.
    void showBarHint();
    void addShortcuts();
    // What the user typed, without the blanks around it.
    QString searchTerm() const;
    // Looks for `term`, the journal's bytes, from `from` in the viewer's text, beside the window.
    void startSearch(std::string term, std::int64_t from,
                     ui::JournalSearching::Direction direction);
    void selectMatch(std::size_t termBytes);
    // F3's rules, in either direction: forward from FoundPos plus the term's length, backward
    // for a match ending at or before FoundPos.
    void continueSearch(ui::JournalSearching::Direction direction);

    platform::Desktop& desktop_;
    // The open, Save or search under way, if any.
    ui::BackgroundJob* job_ = nullptr;
    // The journal shown, the one owner of its text.
    ui::ShownJournal* shown_;
    // Reads what is appended to the shown journal's file as it comes.
    ui::JournalFollower* follower_;
    QString openingPath_;
    // The path the shown journal was opened from, for F5.
    QString shownPath_;
    // Characters of appended text that could not be decoded since the journal was opened.
    int undecodable_ = 0;
    // The file the shown text is read from, which no Save may write over.
    std::optional<platform::BusyCursor> busy_;
    bool searchWasEnabled_ = false;
    ui::MatchStatus* matchStatus_;
    ui::JournalLoader::ReadMemoryFigures readMemoryFigures_;
    QTimer progressDelay_;
    QTimer progressTimer_;
    // What the job under way is, or was last: "Opening journal", "Saving", "Finding".
    QString jobName_;
    QTimer jobNoticeTimer_;
    QShortcut* cancelWork_ = nullptr;
};
