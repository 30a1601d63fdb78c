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
    // Asks the scan to stop; finished(Cancelled) follows soon after, unless it had ended.
    void cancel();
    // How far the scan has come, 0 to 1.
    double progress() const;

    // After finished(Ready): the text, taken over by the caller.
    journal::JournalText takeText();
    // After finished(Failed): what went wrong, and what the user is told of it.
    JournalLoader::Outcome failure() const;
    QString failureMessage() const;

signals:
    void finished(ui::JournalOpening::Result result);

private:
    struct Cancelled {};

    void run(std::stop_token stop);
    void report(std::stop_token stop, std::string_view message);
    void onProgress(std::stop_token stop, std::size_t passed);

    std::unique_ptr<JournalLoader> loader_;
    ShowMessage showMessage_;
    const std::size_t size_;
    std::atomic<std::size_t> passed_{0};
    journal::JournalText text_;
    JournalLoader::Outcome failure_ = JournalLoader::Outcome::Ready;
    int failureError_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable_any dismissed_;
    bool messageShown_ = false;

    // Last, so that it is joined before the rest goes.
    std::jthread thread_;
};

}  // namespace ui
