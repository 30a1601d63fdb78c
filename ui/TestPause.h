#pragma once

#include <functional>
#include <mutex>
#include <utility>

namespace ui {

// A place on a job's thread where a test may hold the job, to act in the gap it leaves. Costs a
// lock and nothing else while no test has set it.
class TestPause {
public:
    void set(std::function<void()> pause) {
        const std::lock_guard lock(mutex_);
        pause_ = std::move(pause);
    }
    // Runs the pause set, if any, outside the lock, so that it may wait as long as it likes.
    void operator()() const {
        std::function<void()> pause;
        {
            const std::lock_guard lock(mutex_);
            pause = pause_;
        }
        if (pause) {
            pause();
        }
    }

private:
    mutable std::mutex mutex_;
    std::function<void()> pause_;
};

}  // namespace ui
