#include "convert/Converter.h"

#include <algorithm>
#include <memory>
#include <span>
#include <string_view>

#include "journal/Cp1251.h"
#include "journal/RtfWriter.h"
#include "posixio/TruncationGuard.h"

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

}  // namespace

Outcome ConvertJournal(posixio::MappedFile& file, Format format, Encoding encoding,
                       journal::ByteSink& sink, const journal::DecodeReport& report,
                       std::size_t windowBytes) {
    const std::span<const std::uint8_t> bytes = file.bytes();
    const std::size_t size = bytes.size();
    windowBytes = std::max<std::size_t>(windowBytes, 2);
    const auto out =
        std::make_unique<char[]>(journal::DecodedCapacity(std::min(size, windowBytes)));
    TextOut text(format, encoding, sink);
    if (!text.begin()) {
        return Outcome::WriteFailed;
    }

    const posixio::TruncationGuard guard(bytes);
    bool zeroSeen = false;
    std::size_t at = 0;  // where the scan stands in the journal
    while (at < size) {
        // Each step reads the byte before its position, so a window after the first starts
        // there.
        const std::size_t base = at == 0 ? 0 : at - 1;
        std::size_t p = at - base;
        const std::size_t length = std::min(size - base, windowBytes);
        const journal::DecodedSize decoded =
            journal::DecodeJournalWindow(bytes.subspan(base, length), p, length, out.get(), report);
        at = base + p;
        if (guard.truncated()) {
            return Outcome::ShortenedWhileRead;
        }
        // Past the first zero nothing is shown, but the scan goes on for the reports.
        if (!zeroSeen) {
            zeroSeen = decoded.shown < decoded.written;
            if (!text.put(std::string_view(out.get(), decoded.shown))) {
                return Outcome::WriteFailed;
            }
        }
        file.releaseBefore(at - 1);
        if (file.changedSinceMapped()) {
            return Outcome::ChangedWhileRead;
        }
    }
    if (file.changedSinceMapped()) {
        return Outcome::ChangedWhileRead;
    }
    return text.finish() ? Outcome::Converted : Outcome::WriteFailed;
}

}  // namespace convert
