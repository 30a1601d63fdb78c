#pragma once

#include <QByteArray>
#include <QMimeData>
#include <QPointer>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "journal/JournalText.h"
#include "journal/MemoryBudget.h"

namespace viewer {

class JournalViewer;

// A text read on demand is copied a stretch of this many bytes at a time.
inline constexpr std::size_t kCopyStretchBytes = std::size_t{4} << 20;

// What a paste is given, or why nothing.
struct PasteText {
    enum class Status { Made, TooBig, Lost };
    Status status = Status::Made;
    QByteArray utf8;
};

// How a paste is made: on how many threads, the calling one among them, and in stretches of how
// many bytes of the text.
struct PasteWork {
    unsigned threads = 1;
    std::size_t stretchBytes = kCopyStretchBytes;
};

// The UTF-8 of `text` in [begin, end), each line break one LF, made when `readFigures` leaves
// room for it. The stretches are decoded on the threads at once, each written straight into
// its place in the one array. `done`, when given, counts how much of 2 * (end - begin) is done,
// for a progress shown meanwhile.
PasteText MakePasteText(const journal::JournalText& text, std::size_t begin, std::size_t end,
                        const std::function<journal::MemoryFigures()>& readFigures,
                        PasteWork work = {}, std::atomic<std::uint64_t>* done = nullptr);

// Plain text for the clipboard that is made only when a program asks for it: copying a
// selection of gigabytes costs nothing until it is pasted, and its UTF-8 is not kept after it
// is handed over.
//
// It shares the text it was copied from, so that a paste still gives the copied
// text after the viewer has opened another journal.
class LazyTextMimeData : public QMimeData {
    Q_OBJECT
public:
    // The 8-bit Windows-1251 text of `text` in [begin, end). The UTF-8 is made only when
    // `readFigures` (none: no figures known) leaves room for it. A paste that gives nothing is
    // told to `viewer`, while it lives: its text lost, or the selection too big.
    LazyTextMimeData(journal::JournalText text, std::size_t begin, std::size_t end,
                     QPointer<JournalViewer> viewer = {},
                     std::function<journal::MemoryFigures()> readFigures = {});

    bool hasFormat(const QString& mimeType) const override;
    QStringList formats() const override;

protected:
    // UTF-8 with each line break one LF, as a QByteArray whatever type is asked: Qt makes a
    // QString of it when one is wanted. Nothing when it cannot be had.
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

private:
    journal::JournalText text_;
    std::size_t begin_;
    std::size_t end_;
    QPointer<JournalViewer> viewer_;
    std::function<journal::MemoryFigures()> readFigures_;
    // The viewer has been told the selection is too big: once per copy, however many times a
    // program asks.
    mutable bool toldTooBig_ = false;
    // A text found gone is said on standard error once per copy too.
    mutable bool toldLost_ = false;
};

}  // namespace viewer
