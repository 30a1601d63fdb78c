#pragma once

#include <cstdint>
#include <stop_token>

#include "journal/JournalGrowth.h"
#include "journal/JournalText.h"
#include "ui/BackgroundJob.h"

namespace ui {

// Adds what was appended to a shown journal's file to its text, beside the window.
class JournalGrowing final : public BackgroundJob {
    Q_OBJECT
public:
    // Grows `text` by its journal's bytes up to `size`.
    JournalGrowing(journal::JournalText text, std::uint64_t size, QObject* parent = nullptr);
    ~JournalGrowing() override;

    // The text it grows.
    const journal::JournalText& text() const { return text_; }
    // After ended(): what the growth gave; Stopped when it was cancelled.
    journal::Growth takeGrowth();

private:
    void run(std::stop_token stop) override;

    const journal::JournalText text_;
    const std::uint64_t size_;
    // Guarded by mutex().
    journal::Growth growth_;
};

}  // namespace ui
