#include "ui/JournalSaving.h"

#include <system_error>
#include <utility>

namespace ui {

JournalSaving::JournalSaving(journal::JournalText text, QString path, QObject* parent)
    : QObject(parent), text_(std::move(text)), path_(std::move(path)) {
    connect(this, &JournalSaving::writingEnded, this, &JournalSaving::endOnThisThread,
            Qt::QueuedConnection);
}

// The thread is stopped and joined by its own destructor, before the rest goes.
JournalSaving::~JournalSaving() = default;

void JournalSaving::endOnThisThread() {
    RtfFileSaver::Outcome outcome = RtfFileSaver::Outcome::Saved;
    {
        std::lock_guard lock(mutex_);
        outcome = outcome_;
    }
    emit finished(outcome);
}

bool JournalSaving::start() {
    try {
        thread_ = std::jthread([this](std::stop_token stop) {
            journal::TextReader reader(text_.store);
            const RtfFileSaver::Outcome outcome =
                RtfFileSaver::save(path_, reader, [this, &stop](std::size_t written) {
                    written_.store(written, std::memory_order_relaxed);
                    return !stop.stop_requested();
                });
            {
                std::lock_guard lock(mutex_);
                outcome_ = outcome;
            }
            emit writingEnded();
        });
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

void JournalSaving::cancel() {
    thread_.request_stop();
}

double JournalSaving::progress() const {
    return text_.size == 0 ? 1.0
                           : static_cast<double>(written_.load(std::memory_order_relaxed)) /
                                 static_cast<double>(text_.size);
}

}  // namespace ui
