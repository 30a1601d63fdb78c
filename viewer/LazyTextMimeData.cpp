#include "viewer/LazyTextMimeData.h"

#include <QByteArray>
#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QStringList>
#include <QTimer>
#include <QVariant>
#include <QtGlobal>
#include <algorithm>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "journal/PiecePool.h"
#include "journal/Utf8Lines.h"
#include "posixio/PageBuffer.h"
#include "posixio/ThreadPriority.h"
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

// Whether `size` bytes of UTF-8 may be taken now. Qt's X11 clipboard wants the whole answer as
// one QByteArray and cuts it into pieces itself (INCR), so a big selection cannot be handed
// over piece by piece: it is made whole, or not at all.
bool FitsInMemory(std::uint64_t size, const std::function<journal::MemoryFigures()>& readFigures) {
    return journal::MemoryAllowance(readFigures).mayTake(size);
}

// [begin, end) of the text, read through `reader` into `buffer` unless the text is kept whole;
// nothing when it cannot be had any more.
std::optional<std::string_view> StretchText(const journal::JournalText& text,
                                            journal::TextReader& reader, std::string& buffer,
                                            std::uint64_t begin, std::uint64_t end) {
    if (const std::optional<std::string_view> whole = text.whole()) {
        return whole->substr(static_cast<std::size_t>(begin),
                             static_cast<std::size_t>(end - begin));
    }
    const journal::TextStore& store = *text.store;
    const std::size_t first = store.blockOf(begin);
    const std::size_t last = store.blockOf(end - 1);
    buffer.clear();
    buffer.reserve(static_cast<std::size_t>(store.blockStart(last + 1) - store.blockStart(first)));
    if (!reader.readBlocks(first, last - first + 1, buffer)) {
        return std::nullopt;
    }
    return std::string_view(buffer).substr(
        static_cast<std::size_t>(begin - store.blockStart(first)),
        static_cast<std::size_t>(end - begin));
}

// A stretch after the pass that sizes it: its UTF-8 on its own, and its ends, so that a CR LF
// that the cut between two stretches splits is one break, the CR dropped from the first.
struct Sized {
    std::size_t size = 0;
    bool endsInCr = false;
    bool startsWithLf = false;
};

struct Stretch {
    std::size_t size = 0;
    std::size_t offset = 0;
    bool dropsCr = false;
};

}  // namespace

PasteText MakePasteText(const journal::JournalText& text, std::size_t begin, std::size_t end,
                        const std::function<journal::MemoryFigures()>& readFigures, PasteWork work,
                        std::atomic<std::uint64_t>* done) {
    using Status = PasteText::Status;
    if (begin >= end) {
        return {};
    }
    const std::size_t stretchBytes = std::max<std::size_t>(work.stretchBytes, 1);
    const std::uint64_t count = (end - begin + stretchBytes - 1) / stretchBytes;
    const auto cut = [&](std::uint64_t index) {
        const std::uint64_t first = begin + index * stretchBytes;
        return std::pair{first, std::min<std::uint64_t>(end, first + stretchBytes)};
    };
    const auto countDone = [done](std::uint64_t bytes) {
        if (done != nullptr) {
            done->fetch_add(bytes, std::memory_order_relaxed);
        }
    };
    // Two passes, each on every thread, the text decoded again for the second: keeping the
    // stretches' texts between them costs more than decoding them again, in page faults for
    // memory as big as the text and in giving it back.
    try {
        // First pass: each stretch decoded and sized.
        std::vector<Stretch> stretches(static_cast<std::size_t>(count));
        std::vector<bool> startsWithLf(static_cast<std::size_t>(count));
        std::vector<bool> endsInCr(static_cast<std::size_t>(count));
        {
            journal::PiecePool<Sized> sizing(
                count,
                [&](std::uint64_t index, journal::TextReader& reader,
                    std::string& buffer) -> std::optional<Sized> {
                    const auto [first, last] = cut(index);
                    const std::optional<std::string_view> view =
                        StretchText(text, reader, buffer, first, last);
                    if (!view) {
                        return std::nullopt;
                    }
                    countDone(last - first);
                    return Sized{journal::Utf8LinesSize(*view), view->back() == '\r',
                                 view->front() == '\n'};
                },
                text.store, work.threads);
            journal::TextReader reader(text.store);
            const bool read = sizing.run(reader, [&](std::uint64_t index, Sized& sized) {
                const auto at = static_cast<std::size_t>(index);
                stretches[at].size = sized.size;
                startsWithLf[at] = sized.startsWithLf;
                endsInCr[at] = sized.endsInCr;
                return true;
            });
            if (!read || reader.failed()) {
                return {Status::Lost, {}};
            }
        }
        std::size_t size = 0;
        for (std::size_t i = 0; i < stretches.size(); ++i) {
            Stretch& stretch = stretches[i];
            if (i + 1 < stretches.size() && endsInCr[i] && startsWithLf[i + 1]) {
                stretch.dropsCr = true;
                --stretch.size;
            }
            stretch.offset = size;
            size += stretch.size;
        }
        if (!FitsInMemory(size, readFigures)) {
            return {Status::TooBig, {}};
        }
        QByteArray utf8(static_cast<qsizetype>(size), Qt::Uninitialized);
        char* const out = utf8.data();
        posixio::PreferHugePages(out, size);
        // Second pass: each stretch decoded again and written straight into its place.
        journal::PiecePool<bool> writing(
            count,
            [&](std::uint64_t index, journal::TextReader& reader,
                std::string& buffer) -> std::optional<bool> {
                const auto [first, last] = cut(index);
                const Stretch& stretch = stretches[static_cast<std::size_t>(index)];
                std::optional<std::string_view> view =
                    StretchText(text, reader, buffer, first, last);
                if (!view) {
                    return std::nullopt;
                }
                if (stretch.dropsCr) {
                    view->remove_suffix(1);
                }
                journal::WriteUtf8Lines(*view, out + stretch.offset, stretch.size);
                countDone(last - first);
                return true;
            },
            text.store, work.threads);
        journal::TextReader reader(text.store);
        const bool written = writing.run(reader, [](std::uint64_t, bool&) { return true; });
        if (!written || reader.failed()) {
            return {Status::Lost, {}};
        }
        return {Status::Made, std::move(utf8)};
    } catch (const std::bad_alloc&) {
        // Nothing pasted rather than the program ended, for a selection that fitted the budget
        // but still found no memory.
        return {Status::TooBig, {}};
    }
}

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
    using Status = PasteText::Status;
    PasteText made;
    const std::size_t bytes = end_ - begin_;
    const bool showsProgress = viewer_ && bytes > viewer_->pasteProgressBytes();
    if (bytes < kMadeInPlaceBytes && !showsProgress) {
        made = MakePasteText(text_, begin_, end_, readFigures_);
    } else {
        // Made on threads of their own while the window goes on repainting: a paste of
        // gigabytes takes a while. Input waits until it is done, under the busy cursor, so that
        // nothing the user does can replace this data, or the text it was copied from, while
        // the program asking for it waits; Qt's clipboard cannot answer that program later.
        // The maker's end is looked for under our own lock, not posted through Qt's event
        // queue, whose ordering ThreadSanitizer cannot see.
        std::mutex mutex;
        PasteText fromMaker;
        bool madeIt = false;
        std::atomic<std::uint64_t> done{0};
        const double total = 2.0 * static_cast<double>(bytes);
        const QPointer<JournalViewer> viewer = viewer_;
        const auto tellProgress = [&] {
            if (showsProgress && viewer) {
                viewer->reportPasteProgress(
                    static_cast<double>(done.load(std::memory_order_relaxed)) / total);
            }
        };
        QEventLoop loop;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            tellProgress();
            const std::lock_guard lock(mutex);
            if (madeIt) {
                loop.quit();
            }
        });
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        tellProgress();
        const PasteWork work{std::max(std::thread::hardware_concurrency(), 1u), kCopyStretchBytes};
        std::jthread maker([text = text_, begin = begin_, end = end_, readFigures = readFigures_,
                            work, &done, &fromMaker, &madeIt, &mutex] {
            // Below the window's thread, which must keep painting while every processor works.
            posixio::LowerThreadPriority(5);
            PasteText result = MakePasteText(text, begin, end, readFigures, work, &done);
            const std::lock_guard lock(mutex);
            fromMaker = std::move(result);
            madeIt = true;
        });
        poll.start();
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        maker.join();
        if (showsProgress && viewer) {
            viewer->reportPasteEnded();
        }
        QGuiApplication::restoreOverrideCursor();
        const std::lock_guard lock(mutex);
        made = std::move(fromMaker);
    }
    // Told on the window's thread, after this call: the program asking waits for the answer.
    if (made.status == Status::Lost) {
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
    if (made.status == Status::TooBig && viewer_ && !std::exchange(toldTooBig_, true)) {
        viewer_->reportCopyTooBig();
    }
    if (made.status != Status::Made) {
        return {};
    }
    return made.utf8;
}

}  // namespace viewer
