#include "ui/JournalCounting.h"

#include <mutex>
#include <new>
#include <utility>

namespace ui {

JournalCounting::JournalCounting(journal::JournalText text, std::string term, std::uint64_t found,
                                 QObject* parent)
    : BackgroundJob(text.size, parent),
      text_(std::move(text)),
      term_(std::move(term)),
      found_(found) {}

JournalCounting::~JournalCounting() {
    stopAndJoin();
}

std::optional<journal::MatchCount> JournalCounting::count() const {
    if (cancelled()) {
        return std::nullopt;
    }
    const std::lock_guard lock(mutex());
    return count_;
}

void JournalCounting::run(std::stop_token stop) {
    journal::TextReader reader(text_.store);
    journal::MatchCount count;
    try {
        count =
            journal::CountIgnoringCase(reader, term_, found_, [this, &stop](std::uint64_t counted) {
                setDone(counted);
                return !stop.stop_requested();
            });
    } catch (const std::bad_alloc&) {
        // No memory for a piece of the text: the bar goes without a count, the program on.
        return;
    }
    // A text found gone meanwhile is told by the next reader that needs it; a count only goes.
    if (!count.complete) {
        return;
    }
    const std::lock_guard lock(mutex());
    count_ = count;
}

}  // namespace ui
