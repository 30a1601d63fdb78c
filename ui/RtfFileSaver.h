#pragma once

#include <QString>
#include <cstddef>
#include <functional>
#include <string_view>

#include "journal/TextStore.h"

namespace ui {

// Saves 8-bit text as an RTF document through posixio::ReplacingFile: a new file beside the
// target that replaces it only once complete and on the disk, taking over its owner, group and
// mode, so a failed save leaves the earlier file as it was. Where replacing would change what
// the user set up (hard links, an owner this user cannot give, a folder that takes no new
// file), the document is written into the existing file, and a failing write leaves it cut
// short.
class RtfFileSaver {
public:
    enum class Outcome {
        Saved,
        CannotCreate,
        WriteFailed,
        Cancelled,
        // The text could not be read again from its journal; nothing is saved.
        TextLost,
    };

    // Told how many bytes of the text are written, now and then; false stops the save, which
    // then leaves the earlier file as it was (or, written in place, cut short).
    using KeepGoing = std::function<bool(std::size_t written)>;

    static Outcome save(const QString& path, std::string_view text,
                        const KeepGoing& keepGoing = {});
    static Outcome save(const QString& path, journal::TextReader& text,
                        const KeepGoing& keepGoing = {});

    // What the error box says for `outcome`, with its closing full stop.
    static QString MessageFor(Outcome outcome, const QString& path);
};

// What the user is told when a shown journal's text can no longer be read as it was.
QString TextLostMessage();

// Ends a message with a full stop when its last character sorts after ".".
QString WithFullStop(const QString& message);

}  // namespace ui
