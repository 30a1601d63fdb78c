#include "ui/JournalOpening.h"

#include <system_error>
#include <utility>

namespace ui {

JournalOpening::JournalOpening(std::unique_ptr<JournalLoader> loader, ShowMessage showMessage,
                               QObject* parent)
    : QObject(parent),
      loader_(std::move(loader)),
      showMessage_(std::move(showMessage)),
      size_(loader_->size()) {}

JournalOpening::~JournalOpening() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

bool JournalOpening::start() {
    try {
        thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void JournalOpening::cancel() {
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

void JournalOpening::run(std::stop_token stop) {
    Result result = Result::Ready;
    try {
        const JournalLoader::Outcome outcome =
            loader_->decode([this, &stop](std::string_view message) { report(stop, message); },
                            text_, [this, &stop](std::size_t passed) { onProgress(stop, passed); });
        if (stop.stop_requested()) {
            result = Result::Cancelled;
        } else if (outcome != JournalLoader::Outcome::Ready) {
            std::lock_guard lock(mutex_);
            failure_ = outcome;
            failureError_ = loader_->readError();
            result = Result::Failed;
        }
    } catch (const Cancelled&) {
        result = Result::Cancelled;
    }
    loader_->release();
    {
        // Handed over under the lock, so that the window's thread reads what this one wrote.
        std::lock_guard lock(mutex_);
        if (result != Result::Ready) {
            text_ = {};
        }
    }
    passed_ = size_;
    QMetaObject::invokeMethod(
        this, [this, result] { emit finished(result); }, Qt::QueuedConnection);
}

void JournalOpening::onProgress(std::stop_token stop, std::size_t passed) {
    passed_.store(passed, std::memory_order_relaxed);
    if (stop.stop_requested()) {
        throw Cancelled{};
    }
}

void JournalOpening::report(std::stop_token stop, std::string_view message) {
    {
        std::lock_guard lock(mutex_);
        messageShown_ = false;
    }
    const QString text =
        QString::fromLatin1(message.data(), static_cast<qsizetype>(message.size()));
    QMetaObject::invokeMethod(
        this,
        [this, text] {
            showMessage_(text);
            {
                std::lock_guard lock(mutex_);
                messageShown_ = true;
            }
            dismissed_.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(mutex_);
    dismissed_.wait(lock, stop, [this] { return messageShown_; });
    if (stop.stop_requested()) {
        throw Cancelled{};
    }
}

}  // namespace ui
