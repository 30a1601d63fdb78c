#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "journal/ByteSink.h"
#include "journal/Isa.h"
#include "journal/TextStore.h"

namespace journal {

// How much text the writer hands to one thread at a time.
inline constexpr std::size_t kRtfPieceBytes = std::size_t{1} << 20;

// How the writer goes about its work. The document is the same whatever is chosen.
struct RtfWork {
    // The form of the escaping loop; the fastest this machine runs when none.
    std::optional<Isa> isa;
    // The threads that escape pieces of the text, the calling one among them; every core when 0.
    unsigned threads = 0;
    // The text of a piece. The first piece's worth is written on the calling thread, so a small
    // document never starts a thread.
    std::size_t pieceBytes = kRtfPieceBytes;
};

// Writes the viewer's 8-bit Windows-1251 text as an RTF document in the viewer's font, one
// paragraph per line; CR LF, a bare CR and a bare LF each end a line. The document is
// streamed to the sink in chunks, so the text is never copied whole. False as soon as the sink
// fails, and nothing more is written then.
bool WriteRtf(std::string_view text, ByteSink& sink, const RtfWork& work = {});

enum class RtfOutcome { kWritten, kStopped, kSinkFailed, kTextLost };

// WriteRtf for the text `reader` reads: pieces of it read and escaped on every core, and written
// to the sink in order on the calling thread. `goOn` is asked, with how much of the text is
// written, before each piece is written; false stops the document there. kTextLost when the text
// cannot be had any more, which `reader` then reports.
RtfOutcome WriteRtf(TextReader& reader, ByteSink& sink,
                    const std::function<bool(std::uint64_t written)>& goOn,
                    const RtfWork& work = {});

// WriteRtf for a text that comes in pieces: begin(), feed() with each piece in order, finish().
// The document is byte for byte WriteRtf's for the whole text, however the text is split; a CR
// ending one piece and an LF opening the next are one line break. Each call is false once the
// sink has failed, and nothing more is written then. The sink is only ever called on the thread
// that calls these.
class RtfStreamWriter {
public:
    explicit RtfStreamWriter(ByteSink& sink, const RtfWork& work = {});
    ~RtfStreamWriter();
    RtfStreamWriter(const RtfStreamWriter&) = delete;
    RtfStreamWriter& operator=(const RtfStreamWriter&) = delete;

    bool begin();
    bool feed(std::string_view text);
    bool finish();

private:
    class Chunks;
    class Pieces;
    // Escapes `text`, which holds whole line breaks, through the chunks on this thread.
    bool writeHere(std::string_view text);

    Isa isa_;
    std::size_t pieceBytes_;
    std::unique_ptr<Chunks> out_;
    std::unique_ptr<Pieces> pieces_;
    // Text written on this thread so far, until a piece's worth.
    std::size_t writtenHere_ = 0;
    // The last piece ended in a CR: an LF opening the next one belongs to that break.
    bool pendingReturn_ = false;
};

}  // namespace journal
