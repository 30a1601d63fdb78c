#include "journal/RtfWriter.h"

#include "journal/LineIndex.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

namespace journal {

namespace {

// \ansicpg1251 and \fcharset204 both name the code page, so readers that look at only one of
// them still decode the Cyrillic half; \fs16 is 8 pt in half-points, the size the viewer shows.
constexpr std::string_view kHeader =
    "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fnil\\fcharset204 MS Sans Serif;}}\r\n"
    "\\viewkind4\\uc1\\pard\\f0\\fs16 ";
// The CR LF after \par ends the control word, so a digit or space opening the next line stays
// text; readers ignore the CR LF itself.
constexpr std::string_view kParagraph = "\\par\r\n";
constexpr std::string_view kTrailer = "}";

// How one byte of text is written. Padded to a fixed width so the hot loop copies every piece
// with the same constant-size memcpy and no branch on its length.
struct Piece {
    std::array<char, 4> bytes;
    std::uint8_t size;  // 0 for CR and LF, which end a line rather than stand for themselves
};

constexpr std::size_t kMaxPieceSize = kParagraph.size();

constexpr std::array<Piece, 256> MakePieces() {
    constexpr char kHex[] = "0123456789abcdef";
    std::array<Piece, 256> pieces{};
    for (unsigned b = 0; b < 256; ++b) {
        Piece& piece = pieces[b];
        if (b == '\r' || b == '\n') {
            piece.size = 0;
        } else if (b == '\\' || b == '{' || b == '}') {
            piece.bytes = {'\\', static_cast<char>(b), 0, 0};
            piece.size = 2;
        } else if (b < 0x20 || b >= 0x80) {
            // RTF is 7-bit text, and readers drop or misread raw control bytes; \'hh brings each
            // of them back as it was.
            piece.bytes = {'\\', '\'', kHex[b >> 4], kHex[b & 0xF]};
            piece.size = 4;
        } else {
            piece.bytes = {static_cast<char>(b), 0, 0, 0};
            piece.size = 1;
        }
    }
    return pieces;
}
constexpr std::array<Piece, 256> kPieces = MakePieces();

// Large enough that one sink call per chunk costs nothing next to filling it, small enough to
// stay in cache.
constexpr std::size_t kChunkSize = 64 * 1024;

}  // namespace

class RtfStreamWriter::Chunks {
public:
    explicit Chunks(ByteSink& sink) : sink_(sink), chunk_(std::make_unique<char[]>(kChunkSize)) {}

    std::size_t Room() const { return kChunkSize - used_; }
    char* Cursor() { return chunk_.get() + used_; }
    void Advance(std::size_t bytes) { used_ += bytes; }

    bool Put(std::string_view bytes) {
        if (failed_) {
            return false;
        }
        while (!bytes.empty()) {
            if (Room() == 0 && !Flush()) {
                return false;
            }
            const std::size_t n = std::min(Room(), bytes.size());
            std::memcpy(Cursor(), bytes.data(), n);
            Advance(n);
            bytes.remove_prefix(n);
        }
        return true;
    }

    bool Flush() {
        if (failed_) {
            return false;
        }
        if (used_ == 0) {
            return true;
        }
        failed_ = !sink_.write(std::string_view(chunk_.get(), used_));
        used_ = 0;
        return !failed_;
    }

    bool Failed() const { return failed_; }

private:
    ByteSink& sink_;
    bool failed_ = false;
    std::unique_ptr<char[]> chunk_;
    std::size_t used_ = 0;
};

RtfStreamWriter::RtfStreamWriter(ByteSink& sink) : out_(std::make_unique<Chunks>(sink)) {}

RtfStreamWriter::~RtfStreamWriter() = default;

bool RtfStreamWriter::begin() {
    return out_->Put(kHeader);
}

bool RtfStreamWriter::feed(std::string_view text) {
    Chunks& out = *out_;
    if (out.Failed()) {
        return false;
    }
    if (text.empty()) {
        return true;
    }
    if (pendingReturn_ && text.front() == '\n') {
        text.remove_prefix(1);
    }
    // A CR at the end is written as a break now; only the LF after it is left to decide.
    pendingReturn_ = !text.empty() && text.back() == '\r';

    const char* in = text.data();
    const char* const end = in + text.size();
    while (in < end) {
        if (out.Room() < kMaxPieceSize && !out.Flush()) {
            return false;
        }
        // No byte writes more than kMaxPieceSize, so this many bytes fit without checking the
        // room per byte. A CR LF may finish one past the batch; it writes a single paragraph
        // for two bytes, well inside the budget.
        const std::size_t batch =
            std::min(static_cast<std::size_t>(end - in), out.Room() / kMaxPieceSize);
        const char* const batchEnd = in + batch;
        char* const start = out.Cursor();
        char* cursor = start;
        while (in < batchEnd) {
            const auto byte = static_cast<unsigned char>(*in);
            const Piece& piece = kPieces[byte];
            if (piece.size != 0) {
                std::memcpy(cursor, piece.bytes.data(), piece.bytes.size());
                cursor += piece.size;
                ++in;
            } else {
                std::memcpy(cursor, kParagraph.data(), kParagraph.size());
                cursor += kParagraph.size();
                // Looks past the batch, not just inside it, so a CR LF split across two
                // batches is still one line break.
                in += LineBreakLength(text, static_cast<std::size_t>(in - text.data()));
            }
        }
        out.Advance(static_cast<std::size_t>(cursor - start));
    }
    return true;
}

bool RtfStreamWriter::finish() {
    return out_->Put(kTrailer) && out_->Flush();
}

bool WriteRtf(std::string_view text, ByteSink& sink) {
    RtfStreamWriter writer(sink);
    return writer.begin() && writer.feed(text) && writer.finish();
}

}  // namespace journal
