/*
 * Turns writes to the shown journal's file into growth of the shown text. The file watch, the
 * one-second poll and the pace timer all end in look(), which runs at most one growth at a time;
 * growingEnded() hands its result to the shown journal. growing_ doubles as the busy mark, so it
 * is cleared wherever a job is given up or done. follow() ties the watch to the file shown at that
 * moment, so another journal needs another call.
 */
#include "ui/JournalFollower.h"

#include <QSocketNotifier>
#include <utility>

#include "posixio/FileWatch.h"
#include "posixio/JournalFile.h"
#include "ui/JournalGrowing.h"
#include "ui/ShownJournal.h"

namespace ui {

namespace {

// Null for a text without a source or one whose journal is no file; otherwise borrowed from the
// text's source.
const posixio::JournalFile* FileOf(const journal::JournalText& text) {
    return text.source ? dynamic_cast<const posixio::JournalFile*>(text.source->journal.get())
                       : nullptr;
}

}  // namespace

JournalFollower::JournalFollower(ShownJournal& shown, QObject* parent)
    : QObject(parent), shown_(shown) {
    poll_.setInterval(kPollMs);
    connect(&poll_, &QTimer::timeout, this, &JournalFollower::look);
    pace_.setSingleShot(true);
    connect(&pace_, &QTimer::timeout, this, &JournalFollower::look);
}

JournalFollower::~JournalFollower() {
    delete std::exchange(growing_, nullptr);
}

void JournalFollower::follow() {
    // A growth of the text shown before is of no use now.
    delete std::exchange(growing_, nullptr);
    lookAgain_ = false;
    pace_.stop();
    poll_.stop();
    delete std::exchange(notifier_, nullptr);
    watch_.reset();
    const posixio::JournalFile* file = FileOf(shown_.text());
    if (file == nullptr) {
        return;
    }
    watch_ = std::make_unique<posixio::FileWatch>(file->descriptor());
    if (watch_->valid()) {
        notifier_ = new QSocketNotifier(static_cast<qintptr>(watch_->descriptor()),
                                        QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] {
            // Taken before the look: the notifier goes on firing while its descriptor has
            // something to read.
            watch_->takeWrites();
            look();
        });
    }
    poll_.start();
    // What was appended while the journal was being opened.
    look();
}

void JournalFollower::look() {
    if (growing_ != nullptr) {
        lookAgain_ = true;
        return;
    }
    if (sinceGrowing_.isValid() && sinceGrowing_.elapsed() < kPaceMs) {
        if (!pace_.isActive()) {
            // A look 20 ms after the last growth began waits 30 ms more; looks within that wait
            // leave the timer alone, so steady writes cannot put it off.
            pace_.start(static_cast<int>(kPaceMs - sinceGrowing_.elapsed()));
        }
        return;
    }
    const journal::JournalText& text = shown_.text();
    const posixio::JournalFile* file = FileOf(text);
    const std::optional<std::uint64_t> size = file ? file->sizeNow() : std::nullopt;
    // Unequal, not just larger: a file that shrank must start a growth too, since its end is what
    // reports the text lost.
    if (!size || *size == text.source->scanned) {
        return;
    }
    growing_ = new JournalGrowing(text, *size, this);
    connect(growing_, &BackgroundJob::ended, this, &JournalFollower::growingEnded);
    // Started before the thread is, so that a failed start is paced as well.
    sinceGrowing_.start();
    if (!growing_->start()) {
        // No thread to be had now: the next look tries again.
        delete std::exchange(growing_, nullptr);
    }
}

void JournalFollower::growingEnded() {
    JournalGrowing* growing = std::exchange(growing_, nullptr);
    // It is the sender of the signal being handled.
    growing->deleteLater();
    journal::Growth growth = growing->takeGrowth();
    const std::shared_ptr<const journal::TextStore> from = growing->text().store;
    switch (growth.status) {
        case journal::Growth::Status::Grown: {
            const auto undecodable = static_cast<int>(growth.reports.size());
            const QString report =
                growth.reports.empty() ? QString() : QString::fromStdString(growth.reports.back());
            if (shown_.grow(std::move(growth.text))) {
                emit grown(undecodable, report);
            }
            break;
        }
        case journal::Growth::Status::Rewritten:
        case journal::Growth::Status::Unreadable:
            shown_.reportLost(from);
            return;
        case journal::Growth::Status::Stopped:
            break;
    }
    // One look covers all the writes told meanwhile, as it asks for the size anew.
    if (std::exchange(lookAgain_, false)) {
        look();
    }
}

}  // namespace ui
