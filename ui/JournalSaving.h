#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>

#include "journal/JournalText.h"
#include "ui/RtfFileSaver.h"

namespace ui {

// Writes a journal's text as an RTF document on a thread of its own, so that the window goes on
// while a big journal is saved, and can be told to stop.
class JournalSaving : public QObject {
    Q_OBJECT
public:
    // Keeps `text` alive until the writing is done, whatever the viewer shows meanwhile.
    JournalSaving(journal::JournalText text, QString path, QObject* parent = nullptr);
    // Stops the writing and waits for its thread: the earlier file is then as it was.
    ~JournalSaving() override;

    // Starts writing; false when no thread could be had.
    bool start();
    // Asks the writing to stop; finished() follows soon after, with Cancelled unless it had
    // already ended.
    void cancel();
    // How far the writing has come, 0 to 1.
    double progress() const;
    const QString& path() const { return path_; }

signals:
    void finished(ui::RtfFileSaver::Outcome outcome);
    // Emitted on the writing thread. It carries nothing: the outcome is read under mutex_, so
    // that ThreadSanitizer sees the hand-over, which Qt's event queue hides from it.
    void writingEnded();

private:
    void endOnThisThread();

    const journal::JournalText text_;
    const QString path_;
    std::atomic<std::size_t> written_{0};
    mutable std::mutex mutex_;
    RtfFileSaver::Outcome outcome_ = RtfFileSaver::Outcome::Saved;  // guarded by mutex_
    // Last, so that it is joined before the rest goes.
    std::jthread thread_;
};

}  // namespace ui
