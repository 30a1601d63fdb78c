#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>

#include "journal/JournalText.h"
#include "ui/BackgroundJob.h"

namespace ui {

// Looks for a term in the shown journal's text beside the window, so that the window goes on
// while a big journal is searched, and can be told to stop.
class JournalSearching final : public BackgroundJob {
    Q_OBJECT
public:
    enum class Direction { Forward, Backward };
    enum class Result { Found, NotFound, TextLost, Cancelled };

    // Looks in `text` for `term`, the journal's bytes, letter case ignored: forward for the
    // first occurrence at or after `from`, or backward for the last one ending at or before it.
    // Keeps `text` alive until the search is done, whatever the viewer shows meanwhile.
    JournalSearching(journal::JournalText text, std::string term, std::uint64_t from,
                     Direction direction, QObject* parent = nullptr);
    ~JournalSearching() override;

    // After ended(): how the search ended; a cancel wins.
    Result result() const;
    // After ended() with Found: where the occurrence starts.
    std::int64_t found() const;
    std::size_t termBytes() const { return term_.size(); }
    const std::string& term() const { return term_; }
    std::uint64_t from() const { return from_; }
    Direction direction() const { return direction_; }
    const journal::JournalText& text() const { return text_; }

    // Called on the search's thread each time it checks whether to go on, before it reads
    // on: tests hold the search there. Empty for none.
    static void SetPauseForTesting(std::function<void()> pause);

private:
    void run(std::stop_token stop) override;

    const journal::JournalText text_;
    const std::string term_;
    const std::uint64_t from_;
    const Direction direction_;
    // Guarded by mutex().
    Result result_ = Result::Cancelled;
    std::int64_t found_ = -1;
};

}  // namespace ui
