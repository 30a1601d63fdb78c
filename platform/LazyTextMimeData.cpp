#include "platform/LazyTextMimeData.h"

#include <QByteArray>
#include <QStringList>
#include <QVariant>
#include <new>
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

}  // namespace

LazyTextMimeData::LazyTextMimeData(std::shared_ptr<const char> bytes, std::size_t begin,
                                   std::size_t end)
    : bytes_(std::move(bytes)), begin_(begin), end_(end) {}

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
    const std::string_view text(bytes_.get() + begin_, end_ - begin_);
    try {
        const std::size_t size = journal::Utf8LinesSize(text);
        QByteArray utf8(static_cast<qsizetype>(size), Qt::Uninitialized);
        journal::WriteUtf8Lines(text, utf8.data(), size);
        return utf8;
    } catch (const std::bad_alloc&) {
        // Nothing pasted rather than the program ended, for a selection that does not fit
        // twice in memory.
        return {};
    }
}

}  // namespace platform
