#pragma once

// Ways for window tests to act in the gaps between the window's thread and a job's.

#include <QList>
#include <QObject>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "ui/BackgroundJob.h"
#include "ui/JournalOpening.h"
#include "ui/JournalSearching.h"
#include "ui/RtfFileSaver.h"

// Holds a job's thread at a place its class lets tests pause it, from the first time it gets
// there until resumed, and counts the times it got there; lets go of it when done with,
// whatever happened. `setPause` is the class's hook.
class HeldJob {
public:
    using SetPause = void (*)(std::function<void()>);

    explicit HeldJob(SetPause setPause) : setPause_(setPause) {
        setPause_([state = state_] {
            ++state->times;
            state->reached = true;
            state->resumed.wait();
        });
    }
    ~HeldJob() {
        resume();
        setPause_({});
    }
    HeldJob(const HeldJob&) = delete;
    HeldJob& operator=(const HeldJob&) = delete;

    // Whether a job is held now, or was.
    bool reached() const { return state_->reached.load(); }
    // How often a job came to the place.
    int times() const { return state_->times.load(); }
    void resume() {
        if (!resumed_) {
            resumed_ = true;
            state_->resume.set_value();
        }
    }

private:
    // Shared with the job's thread, which may outlive the holder.
    struct State {
        std::atomic<int> times{0};
        std::atomic<bool> reached{false};
        std::promise<void> resume;
        std::shared_future<void> resumed = resume.get_future().share();
    };
    SetPause setPause_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    bool resumed_ = false;
};

// Every search, at its first look at whether to go on.
class HeldSearch : public HeldJob {
public:
    HeldSearch() : HeldJob(&ui::JournalSearching::SetPauseForTesting) {}
};

// A Save, with its whole document written, just before it goes into place.
class HeldSave : public HeldJob {
public:
    HeldSave() : HeldJob(&ui::RtfFileSaver::SetPauseBeforeCommitForTesting) {}
};

// An open, at its scan's first step.
class HeldOpenStep : public HeldJob {
public:
    HeldOpenStep() : HeldJob(&ui::JournalOpening::SetPauseAtStepForTesting) {}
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
