#pragma once

// Ways for window tests to act in the gaps between the window's thread and a search's.

#include <QList>
#include <QObject>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "ui/BackgroundJob.h"
#include "ui/JournalSearching.h"

// Holds every search at its first look at whether to go on, until resumed; lets go of it when
// done with, whatever happened.
class HeldSearch {
public:
    HeldSearch() {
        ui::JournalSearching::SetPauseForTesting([state = state_] {
            state->reached = true;
            state->resumed.wait();
        });
    }
    ~HeldSearch() {
        resume();
        ui::JournalSearching::SetPauseForTesting({});
    }
    HeldSearch(const HeldSearch&) = delete;
    HeldSearch& operator=(const HeldSearch&) = delete;

    // Whether a search is held now.
    bool reached() const { return state_->reached.load(); }
    void resume() {
        if (!resumed_) {
            resumed_ = true;
            state_->resume.set_value();
        }
    }

private:
    // Shared with the search's thread, which may outlive the holder.
    struct State {
        std::atomic<bool> reached{false};
        std::promise<void> resume;
        std::shared_future<void> resumed = resume.get_future().share();
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    bool resumed_ = false;
};

// Waits, without letting the window's thread take any event, until the thread of the last
// search started in `window` has ended: what the window hears of it is still in its queue then.
// False when there is no search, or it does not end within half a minute.
inline bool SearchThreadEnds(const QObject& window) {
    const QList<ui::JournalSearching*> searches = window.findChildren<ui::JournalSearching*>();
    if (searches.isEmpty()) {
        return false;
    }
    const ui::JournalSearching* searching = searches.back();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (searching->stage() != ui::BackgroundJob::Stage::Ended) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}
