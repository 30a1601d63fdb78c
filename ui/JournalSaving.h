#pragma once

#include <QString>
#include <stop_token>

#include "journal/JournalText.h"
#include "ui/BackgroundJob.h"
#include "ui/RtfFileSaver.h"

namespace ui {

// Writes a journal's text as an RTF document beside the window, so that the window goes on
// while a big journal is saved, and can be told to stop.
class JournalSaving final : public BackgroundJob {
    Q_OBJECT
public:
    // Keeps `text` alive until the writing is done, whatever the viewer shows meanwhile.
    JournalSaving(journal::JournalText text, QString path, QObject* parent = nullptr);
    // The earlier file is as it was when this returns, unless the save had been committed.
    ~JournalSaving() override;

    // After ended(): how the writing ended.
    RtfFileSaver::Outcome outcome() const;
    const QString& path() const { return path_; }
    const journal::JournalText& text() const { return text_; }

private:
    void run(std::stop_token stop) override;

    const journal::JournalText text_;
    const QString path_;
    // Guarded by mutex().
    RtfFileSaver::Outcome outcome_ = RtfFileSaver::Outcome::Cancelled;
};

}  // namespace ui
