#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <memory>

#include "journal/TextStore.h"

class QSocketNotifier;

namespace posixio {
class FileWatch;
}

namespace ui {

class JournalGrowing;
class ShownJournal;

// Follows the file of the journal shown as programs append to it, and grows the shown text by
// what they append. A watch on the file tells of each write, and its size is looked at every
// second besides, for file systems that tell of none. What was appended is read beside the
// window, at most 20 times a second. A journal cut or written over is told to the shown
// journal as a text lost, as any reader finding it changed would.
class JournalFollower : public QObject {
    Q_OBJECT
public:
    static constexpr int kPaceMs = 50;
    static constexpr int kPollMs = 1000;

    explicit JournalFollower(ShownJournal& shown, QObject* parent = nullptr);
    ~JournalFollower() override;

    // Follows the journal shown now, from where its text stands; nothing for a text that was
    // not read from a journal.
    void follow();

signals:
    // The shown text grew, by `undecodable` characters that could not be decoded among the
    // rest; the last of their messages is `report`.
    void grown(int undecodable, const QString& report);

private:
    void look();
    void growingEnded();

    ShownJournal& shown_;
    std::unique_ptr<posixio::FileWatch> watch_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer poll_;
    // Holds a look back until kPaceMs have passed since the last growth began.
    QTimer pace_;
    QElapsedTimer sinceGrowing_;
    JournalGrowing* growing_ = nullptr;
    // A write told while the text was growing: looked at again once it is done.
    bool lookAgain_ = false;
};

}  // namespace ui
