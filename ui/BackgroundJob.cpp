/*
 * Runs a piece of work on its own thread and brings its end and its messages back to the thread
 * the object lives in. The worker records its state under the mutex, then emits a signal that a
 * queued connection turns into a call on the window's thread. For a message the worker sleeps
 * until that call has marked it dismissed or a stop is asked.
 */
#include "ui/BackgroundJob.h"

#include <system_error>
#include <utility>

namespace ui {

BackgroundJob::BackgroundJob(std::uint64_t total, QObject* parent)
    : QObject(parent), total_(total) {
    connect(this, &BackgroundJob::threadEnded, this, &BackgroundJob::endOnWindowThread,
            Qt::QueuedConnection);
    connect(this, &BackgroundJob::threadAsksForMessage, this, &BackgroundJob::showOnWindowThread,
            Qt::QueuedConnection);
}

BackgroundJob::~BackgroundJob() {
    // Joined by the job's own destructor; here for a job that never started.
    stopAndJoin();
}

void BackgroundJob::stopAndJoin() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

bool BackgroundJob::start() {
    try {
        thread_ = std::jthread([this](std::stop_token stop) {
            run(stop);
            setDone(total_);
            {
                std::lock_guard lock(mutex_);
                stage_ = Stage::Ended;
            }
            emit threadEnded();
        });
        return true;
    } catch (const std::system_error&) {
        // No thread was attached, so stopAndJoin() has nothing to join and ended() will not come.
        return false;
    }
}

void BackgroundJob::cancel() {
    {
        std::lock_guard lock(mutex_);
        // Set before the stop is requested, so a worker that sees the stop also finds cancelled()
        // true.
        cancelled_ = true;
    }
    thread_.request_stop();
}

bool BackgroundJob::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

double BackgroundJob::progress() const {
    // An empty job counts as complete, which also avoids 0 / 0.
    return total_ == 0 ? 1.0
                       : static_cast<double>(done_.load(std::memory_order_relaxed)) /
                             static_cast<double>(total_);
}

BackgroundJob::Stage BackgroundJob::stage() const {
    std::lock_guard lock(mutex_);
    return stage_;
}

void BackgroundJob::endOnWindowThread() {
    emit ended();
}

bool BackgroundJob::showAndWait(const std::stop_token& stop, QString text) {
    std::unique_lock lock(mutex_);
    if (stop.stop_requested()) {
        return false;
    }
    message_ = std::move(text);
    messageDismissed_ = false;
    stage_ = Stage::WaitingForMessage;
    lock.unlock();
    emit threadAsksForMessage();
    lock.lock();
    // Wakes for a dismissal or a stop; the predicate covers a dismissal that came before the wait
    // began.
    dismissed_.wait(lock, stop, [this] { return messageDismissed_; });
    stage_ = Stage::Running;
    return !stop.stop_requested();
}

void BackgroundJob::showOnWindowThread() {
    QString text;
    {
        std::lock_guard lock(mutex_);
        // A box asked for just before a cancel is not shown after it.
        if (!cancelled_) {
            text = std::move(message_);
        }
    }
    if (!text.isNull()) {
        emit message(text);
    }
    {
        std::lock_guard lock(mutex_);
        // Set even when no box was shown, or the worker could wait on.
        messageDismissed_ = true;
    }
    dismissed_.notify_all();
}

}  // namespace ui
