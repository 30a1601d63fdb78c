#include "ui/JournalGrowing.h"

#include <mutex>
#include <new>
#include <utility>

#include "journal/MemoryBudget.h"
#include "posixio/MemoryFigures.h"

namespace ui {

JournalGrowing::JournalGrowing(journal::JournalText text, std::uint64_t size, QObject* parent)
    : BackgroundJob(size, parent), text_(std::move(text)), size_(size) {}

JournalGrowing::~JournalGrowing() {
    stopAndJoin();
}

journal::Growth JournalGrowing::takeGrowth() {
    if (cancelled()) {
        journal::Growth stopped;
        stopped.status = journal::Growth::Status::Stopped;
        return stopped;
    }
    const std::lock_guard lock(mutex());
    return std::move(growth_);
}

void JournalGrowing::run(std::stop_token stop) {
    journal::Growth growth;
    try {
        // What grows with the journal is asked for first, as at the open.
        journal::MemoryAllowance allowance([] { return posixio::ReadMemoryFigures(); });
        growth = journal::GrowJournalText(text_, size_, allowance.check(),
                                          [&stop] { return stop.stop_requested(); });
    } catch (const std::bad_alloc&) {
        // The text stays as it is; the next look at the journal tries again.
        growth.status = journal::Growth::Status::Stopped;
    }
    const std::lock_guard lock(mutex());
    growth_ = std::move(growth);
}

}  // namespace ui
