/*
 * Holds the shown text and turns reports of its loss into one queued signal: reportLost() sets
 * lost_, grow() refuses while it is set, and show() resets it.
 */
#include "ui/ShownJournal.h"

#include <QTimer>
#include <utility>

namespace ui {

ShownJournal::ShownJournal(QObject* parent) : QObject(parent) {}

void ShownJournal::show(journal::JournalText text, std::optional<posixio::FileIdentity> file) {
    text_ = std::move(text);
    file_ = file;
    lost_ = false;
}

void ShownJournal::clear() {
    show({}, std::nullopt);
}

bool ShownJournal::grow(journal::JournalText grown) {
    if (lost_ || !grown.source || !text_.source || grown.source->journal != text_.source->journal ||
        grown.source->scanned < text_.source->scanned) {
        return false;
    }
    text_ = std::move(grown);
    return true;
}

void ShownJournal::reportLost(const std::shared_ptr<const journal::TextStore>& store) {
    // The exchange comes last, so a late report about a replaced text cannot use up the current
    // text's one signal.
    if (!store || store != text_.store || std::exchange(lost_, true)) {
        return;
    }
    const int readError = store->readError();
    // Heard once the command that found it is over.
    QTimer::singleShot(0, this, [this, store, readError] {
        // show() or clear() may have replaced the text before the timer fires.
        if (store == text_.store) {
            emit textLost(readError);
        }
    });
}

}  // namespace ui
