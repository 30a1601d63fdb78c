#include "ui/JournalOpening.h"

#include <system_error>
#include <utility>

namespace ui {

JournalOpening::JournalOpening(std::unique_ptr<JournalLoader> loader, ShowMessage showMessage,
                               QObject* parent)
    : QObject(parent),
      loader_(std::move(loader)),
      showMessage_(std::move(showMessage)),
      size_(loader_->size()) {
    connect(this, &JournalOpening::scanEnded, this, &JournalOpening::endOnThisThread,
            Qt::QueuedConnection);
    connect(this, &JournalOpening::messageWaiting, this, &JournalOpening::showWaitingMessage,
            Qt::QueuedConnection);
}

JournalOpening::~JournalOpening() = default;

bool JournalOpening::start() {
    try {
        thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void JournalOpening::cancel() {
    {
        std::lock_guard lock(mutex_);
        cancelled_ = true;
    }
    thread_.request_stop();
}

journal::JournalText JournalOpening::takeText() {
    std::lock_guard lock(mutex_);
    return std::move(text_);
}

JournalLoader::Outcome JournalOpening::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

QString JournalOpening::failureMessage() const {
    std::lock_guard lock(mutex_);
    return JournalLoader::MessageFor(failure_, failureError_);
}

double JournalOpening::progress() const {
    return size_ == 0 ? 1.0
                      : static_cast<double>(passed_.load(std::memory_order_relaxed)) /
                            static_cast<double>(size_);
}

JournalOpening::Stage JournalOpening::stage() const {
    std::lock_guard lock(mutex_);
    return stage_;
}

void JournalOpening::run(std::stop_token stop) {
    Result result = Result::Ready;
    journal::JournalText text;
    JournalLoader::Outcome outcome = JournalLoader::Outcome::Ready;
    try {
        outcome =
            loader_->decode([this, &stop](std::string_view message) { report(stop, message); },
                            text, [this, &stop](std::size_t passed) { onProgress(stop, passed); });
        if (stop.stop_requested()) {
            result = Result::Cancelled;
        } else if (outcome != JournalLoader::Outcome::Ready) {
            result = Result::Failed;
        }
    } catch (const Cancelled&) {
        result = Result::Cancelled;
    }
    const int readError = loader_->readError();
    loader_->release();
    passed_ = size_;
    {
        std::lock_guard lock(mutex_);
        if (result == Result::Ready) {
            text_ = std::move(text);
        }
        failure_ = outcome;
        failureError_ = readError;
        result_ = result;
        stage_ = Stage::Ended;
    }
    emit scanEnded();
}

void JournalOpening::endOnThisThread() {
    Result result = Result::Ready;
    {
        std::lock_guard lock(mutex_);
        result = cancelled_ ? Result::Cancelled : result_;
        if (result != Result::Ready) {
            text_ = {};
        }
    }
    emit finished(result);
}

void JournalOpening::onProgress(std::stop_token stop, std::size_t passed) {
    passed_.store(passed, std::memory_order_relaxed);
    if (stop.stop_requested()) {
        throw Cancelled{};
    }
}

void JournalOpening::report(std::stop_token stop, std::string_view message) {
    std::unique_lock lock(mutex_);
    if (stop.stop_requested()) {
        throw Cancelled{};
    }
    message_ = QString::fromLatin1(message.data(), static_cast<qsizetype>(message.size()));
    messageShown_ = false;
    stage_ = Stage::WaitingForMessage;
    lock.unlock();
    emit messageWaiting();
    lock.lock();
    dismissed_.wait(lock, stop, [this] { return messageShown_; });
    stage_ = Stage::Scanning;
    if (stop.stop_requested()) {
        throw Cancelled{};
    }
}

void JournalOpening::showWaitingMessage() {
    QString message;
    {
        std::lock_guard lock(mutex_);
        // A box asked for just before a cancel is not shown after it.
        if (!cancelled_) {
            message = std::move(message_);
        }
    }
    if (!message.isNull()) {
        showMessage_(message);
    }
    {
        std::lock_guard lock(mutex_);
        messageShown_ = true;
    }
    dismissed_.notify_all();
}

}  // namespace ui
