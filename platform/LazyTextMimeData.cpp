#include "platform/LazyTextMimeData.h"

#include <QByteArray>
#include <QStringList>
#include <QVariant>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "journal/Utf8Lines.h"

namespace platform {

namespace {

// X11 programs ask for UTF8_STRING, which Qt serves from text/plain; others ask for the
// charset by name.
const QString& PlainText() {
    static const QString format = QStringLiteral("text/plain");
    return format;
}
const QString& PlainTextUtf8() {
    static const QString format = QStringLiteral("text/plain;charset=utf-8");
    return format;
}

// Hands [begin, end) of the text to `use` a stretch at a time, never between the CR and LF of
// a break.
template <typename Use>
void ForEachStretch(journal::TextReader& reader, std::uint64_t begin, std::uint64_t end, Use use) {
    constexpr std::uint64_t kStretch = std::uint64_t{4} << 20;
    while (begin < end) {
        std::string_view stretch = reader.read(begin, std::min(end, begin + kStretch));
        if (reader.failed()) {
            return;
        }
        if (begin + stretch.size() < end && stretch.size() > 1 && stretch.back() == '\r') {
            stretch.remove_suffix(1);
        }
        use(stretch);
        begin += stretch.size();
    }
}

}  // namespace

LazyTextMimeData::LazyTextMimeData(journal::JournalText text, std::size_t begin, std::size_t end)
    : text_(std::move(text)), begin_(begin), end_(end) {}

bool LazyTextMimeData::hasFormat(const QString& mimeType) const {
    return mimeType == PlainText() || mimeType == PlainTextUtf8();
}

QStringList LazyTextMimeData::formats() const {
    return {PlainText(), PlainTextUtf8()};
}

QVariant LazyTextMimeData::retrieveData(const QString& mimeType, QMetaType) const {
    if (!hasFormat(mimeType)) {
        return {};
    }
    try {
        if (const std::optional<std::string_view> whole = text_.whole()) {
            const std::string_view text = whole->substr(begin_, end_ - begin_);
            const std::size_t size = journal::Utf8LinesSize(text);
            QByteArray utf8(static_cast<qsizetype>(size), Qt::Uninitialized);
            journal::WriteUtf8Lines(text, utf8.data(), size);
            return utf8;
        }
        // Decoded again stretch by stretch: once to size the UTF-8, once to write it.
        journal::TextReader reader(text_.store);
        std::size_t size = 0;
        ForEachStretch(reader, begin_, end_,
                       [&size](std::string_view text) { size += journal::Utf8LinesSize(text); });
        QByteArray utf8(static_cast<qsizetype>(size), Qt::Uninitialized);
        char* out = utf8.data();
        ForEachStretch(reader, begin_, end_, [&out](std::string_view text) {
            const std::size_t n = journal::Utf8LinesSize(text);
            journal::WriteUtf8Lines(text, out, n);
            out += n;
        });
        if (reader.failed()) {
            return {};
        }
        return utf8;
    } catch (const std::bad_alloc&) {
        // Nothing pasted rather than the program ended, for a selection that does not fit
        // twice in memory.
        return {};
    }
}

}  // namespace platform
