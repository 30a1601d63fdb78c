#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

#include "journal/JournalText.h"
#include "journal/MatchCount.h"
#include "ui/BackgroundJob.h"

namespace ui {

// Counts the occurrences of the term just found beside the window, and the found one's place
// among them, for the panel to tell. Anything the user does next may cancel it.
class JournalCounting final : public BackgroundJob {
    Q_OBJECT
public:
    // Counts `term`, the journal's bytes, in `text`, and those that start before `found`.
    JournalCounting(journal::JournalText text, std::string term, std::uint64_t found,
                    QObject* parent = nullptr);
    ~JournalCounting() override;

    // After ended(): the count, when it ran to the end and was not cancelled.
    std::optional<journal::MatchCount> count() const;

private:
    void run(std::stop_token stop) override;

    const journal::JournalText text_;
    const std::string term_;
    const std::uint64_t found_;
    // Guarded by mutex().
    std::optional<journal::MatchCount> count_;
};

}  // namespace ui
