#pragma once

#include <QString>
#include <string>

#include "journal/JournalDecoder.h"
#include "journal/JournalText.h"
#include "posixio/MappedFile.h"

namespace ui {

// Brings a journal file into memory and decodes it, in two steps so that the caller can show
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
    };

    // What the user is told when a step ends in `outcome`.
    static QString MessageFor(Outcome outcome);

    Outcome map(const QString& path);
    // Decodes the mapped file into `shown`, the part a viewer shows, with its line index.
    // `shown` is left alone unless the outcome is Ready.
    Outcome decode(const journal::DecodeReport& report, journal::JournalText& shown);
    void release();

private:
    posixio::MappedFile file_;
};

}  // namespace ui
