#pragma once

#include <QWidget>
#include <cstdint>

#include "platform/Desktop.h"
#include "platform/FileDialog.h"
#include "platform/KeyDownFilter.h"

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

namespace platform {
class JournalViewer;
}

// The main window: a viewer above a command bar with Open, Save, Exit and the search field.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(platform::Desktop& desktop, QWidget* parent = nullptr);

    // The controls, in the window's declaration order.
    QFrame* Panel1;
    platform::FileDialog OpenDialog1;
    QPushButton* btnOpen;
    platform::JournalViewer* RE1;
    QPushButton* btnSave;
    platform::FileDialog SaveDialog1;
    QPushButton* btnExit;
    QLabel* Label1;
    QLineEdit* Edit1;
    QLabel* Label2;

    void btnOpenClick();
    // Opens `path` as if it had been chosen in the open dialog: for a journal dropped on the
    // window or named on the command line.
    void OpenJournal(const QString& path);
    void btnSaveClick();
    void btnExitClick();
    void CheckString();
    void ContinueSearch();
    // Shift+F3: the occurrence before the last match, by the same rules as ContinueSearch.
    void ContinueSearchBackward();
    void RE1KeyDown(platform::KeyDown& key);
    void Edit1KeyDown(platform::KeyDown& key);

    // The path the shown journal's text is offered to be saved under.
    QString DefaultSaveName;
    // Position of the last match in the viewer, or -1 after a search that found nothing.
    std::int64_t FoundPos = 0;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildLayout();
    void addShortcuts();
    QString searchTerm() const;
    // The first occurrence of `term` at or after `start` in the viewer's text, letter case
    // ignored; -1 when there is none.
    std::int64_t FindInViewer(const QString& term, std::int64_t start) const;
    // The last occurrence of `term` ending at or before `end`; -1 when there is none.
    std::int64_t FindInViewerBackward(const QString& term, std::int64_t end) const;
    void selectMatch(qsizetype termLength);

    platform::Desktop& desktop_;
};
