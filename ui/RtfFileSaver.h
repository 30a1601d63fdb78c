#pragma once

#include <QString>
#include <string_view>

namespace ui {

// Saves 8-bit text as an RTF document. A new file, or one that can be replaced without the user
// noticing, gets the document through a temporary file beside it that replaces it only once
// complete, so a failed save leaves the earlier file as it was; the temporary file takes the
// earlier file's owner, group and mode first. The document is written into the existing file
// instead when replacing it would change what the user set up: a file with other names (hard
// links), a file whose owner or group this user cannot give to a new file, or a file in a
// folder that takes no new file. A write failing there leaves the file cut short.
class RtfFileSaver {
public:
    enum class Outcome { Saved, CannotCreate, WriteFailed };

    static Outcome save(const QString& path, std::string_view text);

    // What the error box says for `outcome`, with its closing full stop.
    static QString MessageFor(Outcome outcome, const QString& path);
};

// Ends a message with a full stop when its last character sorts after ".".
QString WithFullStop(const QString& message);

}  // namespace ui
