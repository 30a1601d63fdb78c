#include "ui/MatchStatus.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLocale>
#include <QWidget>
#include <optional>
#include <string_view>
#include <utility>

#include "journal/Cp1251.h"
#include "journal/MatchCount.h"
#include "ui/JournalCounting.h"

namespace ui {

MatchStatus::MatchStatus(QLabel* label, QObject* parent) : QObject(parent), label_(label) {}

MatchStatus::~MatchStatus() {
    stopCounting();
}

QString MatchStatus::MatchText(std::uint64_t place, std::uint64_t total) {
    // Grouped the same way whatever the user's locale, as the rest of the window's English.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    return QStringLiteral("Match %1 of %2")
        .arg(english.toString(static_cast<qulonglong>(place)),
             english.toString(static_cast<qulonglong>(total)));
}

QString MatchStatus::NotFoundText() {
    return QStringLiteral("Not found");
}

QString MatchStatus::text() const {
    return label_->text();
}

namespace {

// Whether the term can overlap itself, letter case ignored: some of its start is also its end.
// Then a match found backwards need not be one that a search forward from the top meets.
bool OverlapsItself(std::string_view term) {
    for (std::size_t length = 1; length < term.size(); ++length) {
        bool same = true;
        for (std::size_t i = 0; i < length && same; ++i) {
            same =
                journal::Cp1251FoldCase(static_cast<std::uint8_t>(term[i])) ==
                journal::Cp1251FoldCase(static_cast<std::uint8_t>(term[term.size() - length + i]));
        }
        if (same) {
            return true;
        }
    }
    return false;
}

}  // namespace

void MatchStatus::found(journal::JournalText text, std::string term, std::uint64_t at, Step step) {
    stopCounting();
    if (known_ && (known_->store != text.store || known_->term != term)) {
        known_.reset();
    }
    if (known_ && step == Step::FromTheTop) {
        known_->place = 1;
    } else if (known_ && step == Step::Next && known_->place < known_->total) {
        // F3 goes on from the end of the last match, as the count does.
        ++known_->place;
    } else if (known_ && step == Step::Previous && known_->place > 1 && !OverlapsItself(term)) {
        --known_->place;
    } else {
        known_.reset();
    }
    if (known_) {
        setText(MatchText(known_->place, known_->total));
        return;
    }
    setText(QString());
    counted_ = {text.store, term, 0, 0};
    auto* counting = new JournalCounting(std::move(text), std::move(term), at, this);
    connect(counting, &BackgroundJob::ended, this, &MatchStatus::countEnded);
    if (!counting->start()) {
        // No thread to count on: the match shows without its place.
        delete counting;
        return;
    }
    counting_ = counting;
    // Whatever the user does next in the window makes the count moot.
    qApp->installEventFilter(this);
}

void MatchStatus::notFound() {
    stopCounting();
    setText(NotFoundText());
}

void MatchStatus::clear() {
    stopCounting();
    known_.reset();
    setText(QString());
}

void MatchStatus::stopCounting() {
    if (counting_ == nullptr) {
        return;
    }
    qApp->removeEventFilter(this);
    JournalCounting* counting = std::exchange(counting_, nullptr);
    counting->disconnect(this);
    counting->cancel();
    // Not here: this may run inside the job's own signal. Its destructor joins its thread.
    counting->deleteLater();
}

void MatchStatus::countEnded() {
    if (counting_ == nullptr || sender() != counting_) {
        return;
    }
    const std::optional<journal::MatchCount> count = counting_->count();
    stopCounting();
    if (count && count->total > 0) {
        known_ = counted_;
        known_->total = count->total;
        known_->place = count->before + 1;
        setText(MatchText(known_->place, known_->total));
    }
}

bool MatchStatus::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::KeyPress || type == QEvent::MouseButtonPress) {
        const auto* widget = qobject_cast<const QWidget*>(watched);
        if (widget != nullptr && widget->window() == label_->window()) {
            stopCounting();
        }
    }
    return QObject::eventFilter(watched, event);
}

void MatchStatus::setText(const QString& text) {
    if (text == label_->text()) {
        return;
    }
    label_->setText(text);
    emit changed();
}

}  // namespace ui
