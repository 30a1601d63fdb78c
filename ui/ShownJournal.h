#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "journal/JournalText.h"
#include "journal/TextStore.h"
#include "posixio/FileIdentity.h"

namespace ui {

// The journal the window shows: its text, kept in memory or decoded again on demand, and the
// file it is read from. It is the one owner of that text: the viewer, search, Save, copy and
// accessibility each take their reader of it from here, and whichever finds it gone says so
// here, so that textLost() tells them all, once.
class ShownJournal : public QObject {
    Q_OBJECT
public:
    explicit ShownJournal(QObject* parent = nullptr);

    void show(journal::JournalText text, std::optional<posixio::FileIdentity> file);
    void clear();
    // The text shown, grown by what was appended to its journal: false, with nothing changed,
    // when `grown` did not grow from the text shown now.
    bool grow(journal::JournalText grown);

    const journal::JournalText& text() const { return text_; }
    // The file the text is read from, which nothing may write over while it is shown.
    const std::optional<posixio::FileIdentity>& file() const { return file_; }

    // Told by a reader that found the text of `store` gone. When that is still the text shown,
    // textLost() follows once, after the call that found it.
    void reportLost(const std::shared_ptr<const journal::TextStore>& store);

signals:
    // `readError` is the errno of the read that failed, or 0 when another program changed
    // the journal.
    void textLost(int readError);

private:
    journal::JournalText text_;
    std::optional<posixio::FileIdentity> file_;
    bool lost_ = false;
};

}  // namespace ui
