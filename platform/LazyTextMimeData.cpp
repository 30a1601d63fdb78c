#include "platform/LazyTextMimeData.h"

#include <QByteArray>
#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QStringList>
#include <QVariant>
#include <new>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "journal/Utf8Lines.h"

namespace platform {

namespace {

// X11 programs ask for UTF8_STRING, which Qt serves from text/plain; others ask for the
// charset by name.
// A selection this small is made at once; a bigger one beside the window.
constexpr std::size_t kMadeInPlaceBytes = std::size_t{8} << 20;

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

// UTF-8 with each line break one LF; empty when it cannot be had: the memory, or the text.
QByteArray Utf8Of(const journal::JournalText& journal, std::size_t begin, std::size_t end) {
    try {
        if (const std::optional<std::string_view> whole = journal.whole()) {
            const std::string_view text = whole->substr(begin, end - begin);
            const std::size_t size = journal::Utf8LinesSize(text);
            QByteArray utf8(static_cast<qsizetype>(size), Qt::Uninitialized);
            journal::WriteUtf8Lines(text, utf8.data(), size);
            return utf8;
        }
        // Decoded again stretch by stretch: once to size the UTF-8, once to write it.
        journal::TextReader reader(journal.store);
        std::size_t size = 0;
        ForEachStretch(reader, begin, end,
                       [&size](std::string_view text) { size += journal::Utf8LinesSize(text); });
        QByteArray utf8(static_cast<qsizetype>(size), Qt::Uninitialized);
        char* out = utf8.data();
        ForEachStretch(reader, begin, end, [&out](std::string_view text) {
            const std::size_t n = journal::Utf8LinesSize(text);
            journal::WriteUtf8Lines(text, out, n);
            out += n;
        });
        return reader.failed() ? QByteArray() : utf8;
    } catch (const std::bad_alloc&) {
        // Nothing pasted rather than the program ended, for a selection that does not fit
        // twice in memory.
        return {};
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
    if (end_ - begin_ < kMadeInPlaceBytes) {
        return Utf8Of(text_, begin_, end_);
    }
    // Made on a thread of its own while the window goes on repainting: a paste of gigabytes
    // takes seconds. Input waits until it is done, under the busy cursor, so that nothing the
    // user does can replace this data while the program asking for it waits.
    QByteArray utf8;
    QEventLoop loop;
    QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    std::jthread maker([text = text_, begin = begin_, end = end_, &utf8, &loop] {
        utf8 = Utf8Of(text, begin, end);
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    maker.join();
    QGuiApplication::restoreOverrideCursor();
    return utf8;
}

}  // namespace platform
