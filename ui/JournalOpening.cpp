/*
 * Runs the loader's decode on a background thread and publishes how it ended. The window's thread
 * reads the result, text and message under the lock once the job has ended. Both callbacks given
 * to the decode leave it by throwing Cancelled when the job is to stop, which run() catches.
 */
#include "ui/JournalOpening.h"

#include <utility>

#include "ui/TestPause.h"

namespace ui {

namespace {

TestPause g_pauseAtStep;

}  // namespace

void JournalOpening::SetPauseAtStepForTesting(std::function<void()> pause) {
    g_pauseAtStep.set(std::move(pause));
}

// The size is read for the base class before the loader is moved into its member; the identity is
// copied, so file() never touches the loader while the thread uses it.
JournalOpening::JournalOpening(std::unique_ptr<JournalLoader> loader, QObject* parent)
    : BackgroundJob(loader->size(), parent),
      loader_(std::move(loader)),
      file_(loader_->identity()) {}

JournalOpening::~JournalOpening() {
    stopAndJoin();
}

JournalOpening::Result JournalOpening::result() const {
    if (cancelled()) {
        return Result::Cancelled;
    }
    std::lock_guard lock(mutex());
    return result_;
}

// Moves the text out, so it is to be called once.
journal::JournalText JournalOpening::takeText() {
    std::lock_guard lock(mutex());
    return std::move(text_);
}

QString JournalOpening::failureMessage() const {
    std::lock_guard lock(mutex());
    return JournalLoader::MessageFor(outcome_, readError_);
}

void JournalOpening::run(std::stop_token stop) {
    Result result = Result::Ready;
    journal::JournalText text;
    JournalLoader::Outcome outcome = JournalLoader::Outcome::Ready;
    try {
        outcome = loader_->decode(
            [this, &stop](std::string_view message) {
                if (!showAndWait(stop, QString::fromLatin1(message.data(), static_cast<qsizetype>(
                                                                               message.size())))) {
                    throw Cancelled{};
                }
            },
            text,
            [this, &stop](std::size_t passed) {
                setDone(passed);
                g_pauseAtStep();
                if (stop.stop_requested()) {
                    throw Cancelled{};
                }
            });
        // A stop may come after the last progress step, with nothing left to throw.
        if (stop.stop_requested()) {
            result = Result::Cancelled;
        } else if (outcome != JournalLoader::Outcome::Ready) {
            result = Result::Failed;
        }
    } catch (const Cancelled&) {
        result = Result::Cancelled;
    }
    const int readError = loader_->readError();
    // Released whatever the result, and before the lock is taken, so readers do not wait for it.
    loader_->release();
    std::lock_guard lock(mutex());
    if (result == Result::Ready) {
        text_ = std::move(text);
    }
    outcome_ = outcome;
    readError_ = readError;
    result_ = result;
}

}  // namespace ui
