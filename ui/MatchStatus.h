#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "journal/JournalText.h"

class QLabel;

namespace ui {

class JournalCounting;

// What the command bar tells of the last search: the found match's place among all of its
// term's ("Match 3 of 3,412"), counted beside the window once the match shows, or that nothing
// was found. Anything the user does next in the window stops a count under way.
class MatchStatus : public QObject {
    Q_OBJECT
public:
    // Shows its text in `label`, which the command bar owns.
    MatchStatus(QLabel* label, QObject* parent = nullptr);
    ~MatchStatus() override;

    // How the match shown was found.
    enum class Step { FromTheTop, Next, Previous };
    // A match of `term` (the journal's bytes) at `at` of `text` shows. Its place is worked out
    // from the last one's when that was counted in the same text for the same term, and
    // counted beside the window otherwise.
    void found(journal::JournalText text, std::string term, std::uint64_t at, Step step);
    void notFound();
    // Tells nothing, and stops a count under way.
    void clear();
    QString text() const;
    bool counting() const { return counting_ != nullptr; }

    // "Match 3 of 3,412": the numbers grouped by thousands.
    static QString MatchText(std::uint64_t place, std::uint64_t total);
    static QString NotFoundText();

signals:
    // The text told changed, or went.
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void stopCounting();
    void countEnded();
    void setText(const QString& text);

    QLabel* label_;
    JournalCounting* counting_ = nullptr;
    // The last count, and the place of the match told last, while they still hold.
    struct Known {
        std::shared_ptr<const journal::TextStore> store;
        std::string term;
        std::uint64_t total = 0;
        std::uint64_t place = 0;
    };
    std::optional<Known> known_;
    // What the count under way is for, to be known once it ends.
    Known counted_;
};

}  // namespace ui
