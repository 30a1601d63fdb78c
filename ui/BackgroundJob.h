#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <thread>

namespace ui {

// Work on a thread of its own beside the window, which goes on repainting meanwhile and can stop
// it: the open of a journal, its Save. It owns the thread, the cancel, the progress and the
// hand-over of the result.
//
// The contract between the two threads:
// - Everything they hand each other goes through mutex(): the queued signals from the job's
//   thread carry nothing, and the window's thread reads what they tell under the lock. (Qt's
//   event queue orders them too, but ThreadSanitizer cannot see inside Qt.)
// - ended() comes once, on the window's thread, after the job's thread has left run().
// - A cancel wins until the window has taken the result: after cancel(), cancelled() is true,
//   no box is shown and ended() tells of a cancelled job, even when run() had already finished.
class BackgroundJob : public QObject {
    Q_OBJECT
public:
    ~BackgroundJob() override;

    // Starts run() on a new thread; false when no thread could be had.
    bool start();
    // Asks the job to stop; ended() follows soon after.
    void cancel();
    bool cancelled() const;
    // How far the job has come, 0 to 1.
    double progress() const;

    // Where the job's thread is, for tests that act in the gaps between the two threads.
    enum class Stage { Running, WaitingForMessage, Ended };
    Stage stage() const;

signals:
    // On the window's thread, once the job's thread has left run().
    void ended();
    // On the window's thread: a message for the user, which the job waits on until the slot
    // connected to this (directly) returns.
    void message(const QString& text);

    // Emitted on the job's thread; carry nothing.
    void threadEnded();
    void threadAsksForMessage();

protected:
    // `total` is what progress is counted against.
    explicit BackgroundJob(std::uint64_t total, QObject* parent = nullptr);

    // The work, on the job's thread. It watches `stop` and ends soon after a stop is asked.
    virtual void run(std::stop_token stop) = 0;
    // How much of the total run() has done.
    void setDone(std::uint64_t done) { done_.store(done, std::memory_order_relaxed); }
    // Hands `message` to the window's thread and waits until it has been dismissed there;
    // false, with no box shown after a cancel, when the job is stopped meanwhile.
    bool showAndWait(const std::stop_token& stop, QString message);

    // Guards what run() hands the window's thread.
    std::mutex& mutex() const { return mutex_; }

    // Stops the job and waits for its thread. Each job's own destructor calls this first:
    // run() uses what the job holds, which goes before this base does.
    void stopAndJoin();

private:
    void endOnWindowThread();
    void showOnWindowThread();

    const std::uint64_t total_;
    std::atomic<std::uint64_t> done_{0};

    mutable std::mutex mutex_;
    // Guarded by mutex_.
    Stage stage_ = Stage::Running;
    bool cancelled_ = false;
    QString message_;
    bool messageDismissed_ = false;
    std::condition_variable_any dismissed_;

    // Last, so that it is stopped and joined before the rest goes.
    std::jthread thread_;
};

}  // namespace ui
