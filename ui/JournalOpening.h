#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>

#include "journal/JournalText.h"
#include "posixio/FileIdentity.h"
#include "ui/BackgroundJob.h"
#include "ui/JournalLoader.h"

namespace ui {

// Decodes and indexes a mapped journal beside the window. Each "Cannot decode" message comes
// to the window through message(), and the scan waits until it has been dismissed: the
// messages come one at a time, in file order, as if the scan ran on the window's thread.
class JournalOpening final : public BackgroundJob {
    Q_OBJECT
public:
    enum class Result { Ready, Failed, Cancelled };

    // `loader` has mapped the journal.
    explicit JournalOpening(std::unique_ptr<JournalLoader> loader, QObject* parent = nullptr);
    // The journal's memory is freed and its file closed when this returns.
    ~JournalOpening() override;

    // After ended(): how the open ended; a cancel wins.
    Result result() const;
    // After ended() with Ready: the text, taken over by the caller.
    journal::JournalText takeText();
    // After ended() with Failed: what the user is told.
    QString failureMessage() const;
    // The journal's file, whatever its names.
    const std::optional<posixio::FileIdentity>& file() const { return file_; }

    // For tests: called on the opening's thread at each step the scan reports, before the step
    // looks for a cancel; empty for none.
    static void SetPauseAtStepForTesting(std::function<void()> pause);

private:
    struct Cancelled {};

    void run(std::stop_token stop) override;

    std::unique_ptr<JournalLoader> loader_;
    const std::optional<posixio::FileIdentity> file_;
    // Guarded by mutex().
    journal::JournalText text_;
    JournalLoader::Outcome outcome_ = JournalLoader::Outcome::Ready;
    int readError_ = 0;
    Result result_ = Result::Ready;
};

}  // namespace ui
