#pragma once

#include <QString>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "journal/JournalDecoder.h"
#include "journal/JournalText.h"
#include "journal/MemoryBudget.h"
#include "posixio/FileIdentity.h"
#include "posixio/MappedFile.h"

namespace ui {

// What the user is told when a read of the journal fails with errno `error`.
QString ReadFailedMessage(int error);

// Opens a journal file and decodes it, in two steps so that the caller can show
// progress between them.
class JournalLoader {
public:
    enum class Outcome {
        Ready,
        CannotOpen,
        CannotMap,
        CannotMapView,
        OutOfMemory,
        ShortenedWhileRead,
        ChangedWhileRead,
        // A read of the journal failed: see readError().
        ReadFailed,
    };

    // What the user is told when a step ends in `outcome`; `error` is the errno of ReadFailed.
    static QString MessageFor(Outcome outcome, int error = 0);

    // Whether the decoded text is kept whole in memory, or decoded again from the journal when
    // it is shown.
    enum class Keeping { AsMemoryAllows, InMemory, OnDemand };
    void setKeeping(Keeping keeping) { keeping_ = keeping; }
    // Where the figures of the memory this process may use come from: the system's unless a
    // test gives its own. Read on the thread that decodes.
    using ReadMemoryFigures = std::function<journal::MemoryFigures()>;
    void setMemoryFigures(ReadMemoryFigures read) { readMemoryFigures_ = std::move(read); }

    Outcome map(const QString& path);
    // Decodes the mapped file into `shown`, the part a viewer shows, with its line index.
    // `shown` is left alone unless the outcome is Ready.
    // `progress` is told how many bytes of the journal the scan has passed, now and then; it
    // may throw to stop the scan.
    Outcome decode(const journal::DecodeReport& report, journal::JournalText& shown,
                   const std::function<void(std::size_t passed)>& progress = {});
    // The file map() opened, whatever its names; none before.
    const std::optional<posixio::FileIdentity>& identity() const { return identity_; }
    // After decode() ended in ReadFailed: the errno of the read.
    int readError() const { return readError_; }
    // The mapped journal's size in bytes.
    std::size_t size() const { return file_.size(); }
    void release();

private:
    bool keepsTextInMemory() const;
    journal::MemoryFigures memoryFigures() const;

    posixio::MappedFile file_;
    std::optional<posixio::FileIdentity> identity_;
    int readError_ = 0;
    Keeping keeping_ = Keeping::AsMemoryAllows;
    ReadMemoryFigures readMemoryFigures_;
};

}  // namespace ui
