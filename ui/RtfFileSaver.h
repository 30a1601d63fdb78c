#pragma once

#include <QString>
#include <cstddef>
#include <functional>
#include <string_view>

#include "journal/TextStore.h"

namespace ui {

// Saves 8-bit text as an RTF document through posixio::ReplacingFile: the whole document goes
// to a temporary file first, which then replaces the target, taking over its owner, group and
// mode, or where replacing would change what the user set up (hard links, an owner this user
// cannot give, a folder that takes no new file) is copied into it once complete and room for
// it is reserved. A failed or stopped save leaves the earlier file as it was.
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

    // Told how many bytes of the text are written, now and then, and every 50 ms or so while
    // a write waits for a slow reader (a FIFO); false stops the save, which then leaves the
    // earlier file as it was. It is asked a last time once the whole document is written,
    // before the file is put in place.
    using KeepGoing = std::function<bool(std::size_t written)>;

    static Outcome save(const QString& path, std::string_view text,
                        const KeepGoing& keepGoing = {});
    static Outcome save(const QString& path, journal::TextReader& text,
                        const KeepGoing& keepGoing = {});

    // What the error box says for `outcome`, with its closing full stop.
    static QString MessageFor(Outcome outcome, const QString& path);

    // For tests: called on the saving thread once the whole document is written, before
    // KeepGoing is asked the last time; empty for none.
    static void SetPauseBeforeCommitForTesting(std::function<void()> pause);
};

// What the user is told when a shown journal's text can no longer be read as it was.
QString TextLostMessage();

// Ends a message with a full stop when its last character sorts after ".".
QString WithFullStop(const QString& message);

}  // namespace ui
