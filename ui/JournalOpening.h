#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "journal/JournalText.h"
#include "ui/JournalLoader.h"

namespace ui {

// Decodes and indexes a mapped journal on a thread of its own, so that the window goes on
// repainting and can be told to stop. Each "Cannot decode" message is handed to the window's
// thread, and the scan waits until it has been dismissed: the messages come one at a time, in
// file order, as if the scan ran on the window's thread.
//
// Everything the two threads hand each other goes through mutex_: the queued signals from the
// scan's thread carry nothing, and the window's thread reads what they tell under the lock.
// (Qt's event queue orders them too, but ThreadSanitizer cannot see inside Qt.)
//
// A cancel wins until the window has taken the result: once cancel() is called, no box and
// no finished(Ready) follow, even when the scan had already ended.
class JournalOpening : public QObject {
    Q_OBJECT
public:
    enum class Result { Ready, Failed, Cancelled };
    using ShowMessage = std::function<void(const QString&)>;

    // `loader` has mapped the journal; `showMessage` runs on this object's thread.
    JournalOpening(std::unique_ptr<JournalLoader> loader, ShowMessage showMessage,
                   QObject* parent = nullptr);
    // Cancels the scan and waits for its thread: the journal's memory is freed and its file
    // closed when this returns.
    ~JournalOpening() override;

    // Starts the scan; false when no thread could be had.
    bool start();
    // Asks the scan to stop; finished(Cancelled) follows soon after.
    void cancel();
    // How far the scan has come, 0 to 1.
    double progress() const;

    // Where the scan's thread is, for tests that act in the gaps between the two threads.
    enum class Stage { Scanning, WaitingForMessage, Ended };
    Stage stage() const;

    // After finished(Ready): the text, taken over by the caller.
    journal::JournalText takeText();
    // After finished(Failed): what went wrong, and what the user is told of it.
    JournalLoader::Outcome failure() const;
    QString failureMessage() const;

signals:
    void finished(ui::JournalOpening::Result result);
    // Emitted on the scan's thread.
    void scanEnded();
    void messageWaiting();

private:
    struct Cancelled {};

    void run(std::stop_token stop);
    void report(std::stop_token stop, std::string_view message);
    void onProgress(std::stop_token stop, std::size_t passed);
    void showWaitingMessage();
    void endOnThisThread();

    std::unique_ptr<JournalLoader> loader_;
    ShowMessage showMessage_;
    const std::size_t size_;
    std::atomic<std::size_t> passed_{0};

    mutable std::mutex mutex_;
    // Guarded by mutex_.
    journal::JournalText text_;
    JournalLoader::Outcome failure_ = JournalLoader::Outcome::Ready;
    int failureError_ = 0;
    Result result_ = Result::Ready;
    Stage stage_ = Stage::Scanning;
    bool cancelled_ = false;
    QString message_;
    bool messageShown_ = false;
    std::condition_variable_any dismissed_;

    // Last, so that it is joined before the rest goes.
    std::jthread thread_;
};

}  // namespace ui
