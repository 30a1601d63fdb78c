#pragma once

#include <memory>
#include <string_view>

#include "journal/ByteSink.h"

namespace journal {

// Writes the viewer's 8-bit Windows-1251 text as an RTF document in the viewer's font, one
// paragraph per line; CR LF, a bare CR and a bare LF each end a line. The document is
// streamed to the sink in chunks, so the text is never copied whole. False as soon as the sink
// fails, and nothing more is written then.
bool WriteRtf(std::string_view text, ByteSink& sink);

// WriteRtf for a text that comes in pieces: begin(), feed() with each piece in order, finish().
// The document is byte for byte WriteRtf's for the whole text, however the text is split; a CR
// ending one piece and an LF opening the next are one line break. Each call is false once the
// sink has failed, and nothing more is written then.
class RtfStreamWriter {
public:
    explicit RtfStreamWriter(ByteSink& sink);
    ~RtfStreamWriter();
    RtfStreamWriter(const RtfStreamWriter&) = delete;
    RtfStreamWriter& operator=(const RtfStreamWriter&) = delete;

    bool begin();
    bool feed(std::string_view text);
    bool finish();

private:
    class Chunks;
    std::unique_ptr<Chunks> out_;
    // The last piece ended in a CR: an LF opening the next one belongs to that break.
    bool pendingReturn_ = false;
};

}  // namespace journal
