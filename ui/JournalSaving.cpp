/*
 * Runs RtfFileSaver on a background thread: run() reports the bytes written, passes a stop request
 * on through the callback's return value, and publishes the outcome under the lock.
 */
#include "ui/JournalSaving.h"

#include <utility>

namespace ui {

JournalSaving::JournalSaving(journal::JournalText text, QString path, QObject* parent)
    : BackgroundJob(text.size, parent), text_(std::move(text)), path_(std::move(path)) {}

JournalSaving::~JournalSaving() {
    // Joined here, while the members run() uses still exist.
    stopAndJoin();
}

RtfFileSaver::Outcome JournalSaving::outcome() const {
    std::lock_guard lock(mutex());
    return outcome_;
}

void JournalSaving::run(std::stop_token stop) {
    journal::TextReader reader(text_.store);
    const RtfFileSaver::Outcome outcome =
        RtfFileSaver::save(path_, reader, [this, &stop](std::size_t written) {
            setDone(written);
            return !stop.stop_requested();
        });
    std::lock_guard lock(mutex());
    outcome_ = outcome;
}

}  // namespace ui
