#include "viewer/LazyTextMimeData.h"

#include <QByteArray>
#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QtGlobal>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "journal/Utf8Lines.h"
#include "viewer/JournalViewer.h"

namespace viewer {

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
    while (begin < end) {
        std::string_view stretch = reader.read(begin, std::min(end, begin + kCopyStretchBytes));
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

// What a paste was given, or why nothing.
struct Made {
    enum class Status { Made, TooBig, Lost };
    Status status = Status::Made;
    QByteArray utf8;
};

// Whether `size` bytes of UTF-8 may be taken now. Qt's X11 clipboard wants the whole answer as
// one QByteArray and cuts it into pieces itself (INCR), so a big selection cannot be handed
// over piece by piece: it is made whole, or not at all.
bool FitsInMemory(std::uint64_t size, const std::function<journal::MemoryFigures()>& readFigures) {
    return journal::MemoryAllowance(readFigures).mayTake(size);
}

// UTF-8 with each line break one LF; nothing when it cannot be had: the memory, or the text.
Made Utf8Of(const journal::JournalText& journal, std::size_t begin, std::size_t end,
            const std::function<journal::MemoryFigures()>& readFigures) {
    try {
        if (const std::optional<std::string_view> whole = journal.whole()) {
            const std::string_view text = whole->substr(begin, end - begin);
            const std::size_t size = journal::Utf8LinesSize(text);
            if (!FitsInMemory(size, readFigures)) {
                return {Made::Status::TooBig, {}};
            }
            QByteArray utf8(static_cast<qsizetype>(size), Qt::Uninitialized);
            journal::WriteUtf8Lines(text, utf8.data(), size);
            return {Made::Status::Made, std::move(utf8)};
        }
        // Decoded again stretch by stretch: once to size the UTF-8, once to write it.
        journal::TextReader reader(journal.store);
        std::size_t size = 0;
        ForEachStretch(reader, begin, end,
                       [&size](std::string_view text) { size += journal::Utf8LinesSize(text); });
        if (reader.failed()) {
            return {Made::Status::Lost, {}};
        }
        if (!FitsInMemory(size, readFigures)) {
            return {Made::Status::TooBig, {}};
        }
        QByteArray utf8(static_cast<qsizetype>(size), Qt::Uninitialized);
        char* out = utf8.data();
        ForEachStretch(reader, begin, end, [&out](std::string_view text) {
            const std::size_t n = journal::Utf8LinesSize(text);
            journal::WriteUtf8Lines(text, out, n);
            out += n;
        });
        if (reader.failed()) {
            return {Made::Status::Lost, {}};
        }
        return {Made::Status::Made, std::move(utf8)};
    } catch (const std::bad_alloc&) {
        // Nothing pasted rather than the program ended, for a selection that fitted the budget
        // but still found no memory.
        return {Made::Status::TooBig, {}};
    }
}

}  // namespace

LazyTextMimeData::LazyTextMimeData(journal::JournalText text, std::size_t begin, std::size_t end,
                                   QPointer<JournalViewer> viewer,
                                   std::function<journal::MemoryFigures()> readFigures)
    : text_(std::move(text)),
      begin_(begin),
      end_(end),
      viewer_(std::move(viewer)),
      readFigures_(std::move(readFigures)) {}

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
    Made made;
    if (end_ - begin_ < kMadeInPlaceBytes) {
        made = Utf8Of(text_, begin_, end_, readFigures_);
    } else {
        // Made on a thread of its own while the window goes on repainting: a paste of
        // gigabytes takes seconds. Input waits until it is done, under the busy cursor, so that
        // nothing the user does can replace this data while the program asking for it waits.
        // The maker's end is looked for under our own lock, not posted through Qt's event
        // queue, whose ordering ThreadSanitizer cannot see.
        std::mutex mutex;
        Made fromMaker;
        bool madeIt = false;
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            const std::lock_guard lock(mutex);
            if (madeIt) {
                loop.quit();
            }
        });
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        std::jthread maker([text = text_, begin = begin_, end = end_, readFigures = readFigures_,
                            &fromMaker, &madeIt, &mutex] {
            Made result = Utf8Of(text, begin, end, readFigures);
            const std::lock_guard lock(mutex);
            fromMaker = std::move(result);
            madeIt = true;
        });
        poll.start();
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        maker.join();
        QGuiApplication::restoreOverrideCursor();
        const std::lock_guard lock(mutex);
        made = std::move(fromMaker);
    }
    // Told on the window's thread, after this call: the program asking waits for the answer.
    if (made.status == Made::Status::Lost) {
        if (viewer_) {
            viewer_->reportTextLost(text_.store);
        }
        // The viewer may show another journal by now, and a paste goes to another program:
        // standard error is where the one asking can learn why it got nothing.
        if (!std::exchange(toldLost_, true)) {
            qWarning(
                "The copied text cannot be pasted: its journal has changed or cannot be "
                "read.");
        }
    }
    if (made.status == Made::Status::TooBig && viewer_ && !std::exchange(toldTooBig_, true)) {
        viewer_->reportCopyTooBig();
    }
    if (made.status != Made::Status::Made) {
        return {};
    }
    return made.utf8;
}

}  // namespace viewer
