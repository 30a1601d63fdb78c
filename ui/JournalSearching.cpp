/*
 * Searches a text on a background thread, forward or backward from a position. run() picks the
 * search function by direction, and its progress callback both reports the bytes searched and
 * carries a stop request back as false. The raw position is then sorted into a result, and both
 * are stored under one lock for result() and found() to read after the job has ended.
 */
#include "ui/JournalSearching.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>

#include "journal/TextSearch.h"
#include "ui/TestPause.h"

namespace ui {

namespace {

TestPause g_pause;

// What the progress is counted against: the bytes on the search's side of `from`.
std::uint64_t RangeOf(const journal::JournalText& text, std::uint64_t from,
                      JournalSearching::Direction direction) {
    // With 100 bytes and `from` at 30, forward counts 70 and backward 30. A `from` past the end is
    // cut to the size, so the subtraction cannot wrap.
    const std::uint64_t size = text.size;
    return direction == JournalSearching::Direction::Forward ? size - std::min(from, size)
                                                             : std::min(from, size);
}

}  // namespace

void JournalSearching::SetPauseForTesting(std::function<void()> pause) {
    g_pause.set(std::move(pause));
}

// The range is worked out for the base class first, while `text` has not yet been moved from.
JournalSearching::JournalSearching(journal::JournalText text, std::string term, std::uint64_t from,
                                   Direction direction, QObject* parent)
    : BackgroundJob(RangeOf(text, from, direction), parent),
      text_(std::move(text)),
      term_(std::move(term)),
      from_(from),
      direction_(direction) {}

JournalSearching::~JournalSearching() {
    stopAndJoin();
}

JournalSearching::Result JournalSearching::result() const {
    if (cancelled()) {
        return Result::Cancelled;
    }
    std::lock_guard lock(mutex());
    return result_;
}

std::int64_t JournalSearching::found() const {
    std::lock_guard lock(mutex());
    return found_;
}

void JournalSearching::run(std::stop_token stop) {
    std::int64_t found = -1;
    bool lost = false;
    // A text without a store leaves found at -1 and ends as NotFound.
    if (text_.store) {
        journal::TextReader reader(text_.store);
        const journal::SearchProgress progress = [this, &stop](std::uint64_t searched) {
            setDone(searched);
            g_pause();
            return !stop.stop_requested();
        };
        try {
            found = direction_ == Direction::Forward
                        ? journal::FindIgnoringCase(reader, term_, from_, progress)
                        : journal::FindLastIgnoringCase(reader, term_, from_, progress);
        } catch (const std::bad_alloc&) {
            // No memory for a piece of the text: the search ends as if stopped, rather than
            // as a miss, and the user may try again.
            found = journal::kSearchStopped;
        }
        // Asked after the search, since a read that failed could otherwise pass for a miss.
        lost = reader.failed();
    }
    Result result = Result::Found;
    // The order matters: a stop outranks a lost text, and a lost text outranks whatever position
    // the search gave.
    if (found == journal::kSearchStopped) {
        result = Result::Cancelled;
    } else if (lost) {
        result = Result::TextLost;
    } else if (found < 0) {
        result = Result::NotFound;
    }
    std::lock_guard lock(mutex());
    result_ = result;
    found_ = found;
}

}  // namespace ui
