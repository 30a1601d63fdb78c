#pragma once

#include <QString>
#include <string_view>

namespace ui {

// Saves 8-bit text as an RTF document. The document goes to a temporary file beside the target
// that replaces it only once complete, so a failed save leaves the earlier file as it was.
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
