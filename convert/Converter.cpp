#include "convert/Converter.h"

#include <algorithm>
#include <memory>
#include <span>
#include <string_view>

#include "journal/Cp1251.h"
#include "journal/RtfWriter.h"

namespace convert {

namespace {

// Where the text of each window goes: as it is, as UTF-8, or into the RTF document.
class TextOut {
public:
    TextOut(Format format, Encoding encoding, journal::ByteSink& sink)
        : format_(format), encoding_(encoding), sink_(sink), rtf_(sink) {
        if (format_ == Format::Text && encoding_ == Encoding::Utf8) {
            utf8_ = std::make_unique<char[]>(journal::Utf8Capacity(kUtf8Slice));
        }
    }

    bool begin() { return format_ != Format::Rtf || rtf_.begin(); }

    bool put(std::string_view text) {
        if (format_ == Format::Rtf) {
            return rtf_.feed(text);
        }
        if (encoding_ == Encoding::Cp1251) {
            return text.empty() || sink_.write(text);
        }
        // Slice by slice, so the UTF-8 buffer stays small whatever the window.
        while (!text.empty()) {
            const std::string_view slice = text.substr(0, kUtf8Slice);
            const std::size_t n = journal::Cp1251ToUtf8(slice, utf8_.get());
            if (!sink_.write(std::string_view(utf8_.get(), n))) {
                return false;
            }
            text.remove_prefix(slice.size());
        }
        return true;
    }

    bool finish() { return format_ != Format::Rtf || rtf_.finish(); }

private:
    static constexpr std::size_t kUtf8Slice = 256 * 1024;

    Format format_;
    Encoding encoding_;
    journal::ByteSink& sink_;
    journal::RtfStreamWriter rtf_;
    std::unique_ptr<char[]> utf8_;
};

// The decoded text of each window, up to the journal's first zero.
class ShownText {
public:
    explicit ShownText(TextOut& text) : text_(text) {}

    bool put(const char* out, const journal::DecodedSize& decoded) {
        // Past the first zero nothing is shown, but the scan goes on for the reports.
        if (zeroSeen_) {
            return true;
        }
        zeroSeen_ = decoded.shown < decoded.written;
        return text_.put(std::string_view(out, decoded.shown));
    }

private:
    TextOut& text_;
    bool zeroSeen_ = false;
};

}  // namespace

Outcome ConvertJournal(posixio::MappedFile& file, Format format, Encoding encoding,
                       journal::ByteSink& sink, const journal::DecodeReport& report,
                       std::size_t windowBytes) {
    const std::size_t size = file.size();
    windowBytes = std::min(std::max<std::size_t>(windowBytes, 2), size);
    const auto window = std::make_unique_for_overwrite<std::uint8_t[]>(windowBytes);
    const auto out = std::make_unique_for_overwrite<char[]>(journal::DecodedCapacity(windowBytes));
    TextOut text(format, encoding, sink);
    if (!text.begin()) {
        return Outcome::WriteFailed;
    }
    // A journal that changed has to be told from one that shrank, which may read short.
    const auto changed = [&] {
        std::uint8_t last = 0;
        return file.read(size - 1, std::span(&last, 1)) == 1 ? Outcome::ChangedWhileRead
                                                             : Outcome::ShortenedWhileRead;
    };

    ShownText shown(text);
    std::size_t at = 0;  // where the scan stands in the journal
    while (at < size) {
        // Each step reads the byte before its position, so a window after the first starts
        // there.
        const std::size_t base = at == 0 ? 0 : at - 1;
        std::size_t p = at - base;
        const std::size_t length = std::min(size - base, windowBytes);
        if (file.read(base, std::span(window.get(), length)) != length) {
            return file.error() != 0 ? Outcome::ReadFailed : Outcome::ShortenedWhileRead;
        }
        const journal::DecodedSize decoded = journal::DecodeJournalWindow(
            std::span<const std::uint8_t>(window.get(), length), p, length, out.get(), report);
        at = base + p;
        if (!shown.put(out.get(), decoded)) {
            return Outcome::WriteFailed;
        }
        if (file.changedSinceMapped()) {
            return changed();
        }
    }
    if (file.changedSinceMapped()) {
        return changed();
    }
    return text.finish() ? Outcome::Converted : Outcome::WriteFailed;
}

Outcome ConvertStream(posixio::StreamReader& stream, Format format, Encoding encoding,
                      journal::ByteSink& sink, const journal::DecodeReport& report,
                      std::size_t windowBytes) {
    windowBytes = std::max<std::size_t>(windowBytes, 2);
    const auto window = std::make_unique_for_overwrite<std::uint8_t[]>(windowBytes);
    const auto out = std::make_unique_for_overwrite<char[]>(journal::DecodedCapacity(windowBytes));
    std::size_t held = stream.read(std::span(window.get(), windowBytes));
    if (stream.error() != 0) {
        return Outcome::ReadFailed;
    }
    // Told before anything is written, as a file's emptiness is.
    if (held == 0) {
        return Outcome::Empty;
    }
    TextOut text(format, encoding, sink);
    if (!text.begin()) {
        return Outcome::WriteFailed;
    }
    ShownText shown(text);
    std::size_t p = 0;  // where the scan stands in the window
    while (true) {
        const journal::DecodedSize decoded = journal::DecodeJournalWindow(
            std::span<const std::uint8_t>(window.get(), held), p, held, out.get(), report);
        if (!shown.put(out.get(), decoded)) {
            return Outcome::WriteFailed;
        }
        if (stream.ended()) {
            break;
        }
        // The scan stands at or past the window's end, up to 5 past it after a line marker.
        // The next window starts one byte before it: that byte is kept when the window holds
        // it, and the bytes a marker steps over, which the scan never reads, are read past.
        const std::size_t next = p - 1;
        std::size_t kept = 0;
        if (next < held) {
            kept = held - next;
            std::copy_n(window.get() + next, kept, window.get());
        } else if (stream.skip(next - held) != next - held) {
            break;
        }
        held = kept + stream.read(std::span(window.get() + kept, windowBytes - kept));
        if (stream.error() != 0) {
            return Outcome::ReadFailed;
        }
        p = 1;
    }
    if (stream.error() != 0) {
        return Outcome::ReadFailed;
    }
    return text.finish() ? Outcome::Converted : Outcome::WriteFailed;
}

}  // namespace convert
