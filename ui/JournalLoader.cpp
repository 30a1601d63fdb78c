#include "ui/JournalLoader.h"

#include <QFile>
#include <new>

#include "posixio/PageBuffer.h"
#include "posixio/TruncationGuard.h"

namespace ui {

namespace {

QString ShownFailureMessage(posixio::MappedFile::Status status) {
    const std::string_view message = posixio::FailureMessage(status);
    return QString::fromLatin1(message.data(), static_cast<qsizetype>(message.size()));
}

}  // namespace

QString JournalLoader::MessageFor(Outcome outcome) {
    switch (outcome) {
        case Outcome::Ready:
            return {};
        case Outcome::CannotOpen:
            return ShownFailureMessage(posixio::MappedFile::Status::CannotOpen);
        case Outcome::CannotMap:
            return ShownFailureMessage(posixio::MappedFile::Status::CannotMap);
        case Outcome::CannotMapView:
            return ShownFailureMessage(posixio::MappedFile::Status::CannotMapView);
        case Outcome::OutOfMemory:
            return QStringLiteral("Not enough memory to show this journal.");
        case Outcome::ShortenedWhileRead:
            return QStringLiteral(
                "The journal was shortened by another program while it was being read; "
                "it is not shown.");
        case Outcome::ChangedWhileRead:
            return QStringLiteral(
                "The journal was changed by another program while it was being read; "
                "it is not shown.");
    }
    return {};
}

JournalLoader::Outcome JournalLoader::map(const QString& path) {
    switch (file_.map(QFile::encodeName(path).toStdString())) {
        case posixio::MappedFile::Status::Mapped:
            return Outcome::Ready;
        case posixio::MappedFile::Status::CannotOpen:
            return Outcome::CannotOpen;
        case posixio::MappedFile::Status::CannotMap:
            return Outcome::CannotMap;
        case posixio::MappedFile::Status::CannotMapView:
            return Outcome::CannotMapView;
    }
    return Outcome::CannotMap;
}

JournalLoader::Outcome JournalLoader::decode(
    const journal::DecodeReport& report, journal::JournalText& shown,
    const std::function<void(std::size_t passed)>& progress) {
    try {
        // Sized for the worst case; only the pages the text fills take memory.
        auto buffer = std::make_shared<posixio::PageBuffer>();
        if (!buffer->allocate(journal::DecodedCapacity(file_.bytes().size()))) {
            return Outcome::OutOfMemory;
        }
        journal::DecodedSize decoded;
        bool shortened = false;
        {
            const posixio::TruncationGuard guard(file_.bytes());
            // The pages the scan has passed go back as it goes, so that opening takes about
            // the text's memory rather than the text's and the file's.
            decoded = journal::DecodeJournalShown(file_.bytes(), buffer->data(), report,
                                                  [this, &progress](std::size_t passed) {
                                                      file_.releaseBefore(passed);
                                                      if (progress) {
                                                          progress(passed);
                                                      }
                                                  });
            shortened = guard.truncated();
        }
        if (shortened) {
            return Outcome::ShortenedWhileRead;
        }
        if (file_.changedSinceMapped()) {
            return Outcome::ChangedWhileRead;
        }
        buffer->shrink(decoded.shown);
        const std::string_view text(buffer->data(), decoded.shown);
        // Indexed a piece at a time, so that an open can still be stopped while it indexes.
        constexpr std::size_t kIndexPiece = std::size_t{16} << 20;
        journal::LineIndex::Builder builder;
        for (std::size_t at = 0; at < text.size(); at += kIndexPiece) {
            if (progress) {
                progress(file_.bytes().size());
            }
            builder.addText(text.substr(at, kIndexPiece));
        }
        journal::LineIndex lines = std::move(builder).finish();
        shown.lines = std::move(lines);
        shown.size = decoded.shown;
        shown.bytes = std::shared_ptr<const char>(buffer, buffer->data());
        return Outcome::Ready;
    } catch (const std::bad_alloc&) {
        return Outcome::OutOfMemory;
    }
}

void JournalLoader::release() {
    file_.unmap();
}

}  // namespace ui
