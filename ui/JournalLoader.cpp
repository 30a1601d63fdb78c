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

JournalLoader::Outcome JournalLoader::decode(const journal::DecodeReport& report,
                                             journal::JournalText& shown) {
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
            decoded = journal::DecodeJournalShown(
                file_.bytes(), buffer->data(), report,
                [this](std::size_t passed) { file_.releaseBefore(passed); });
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
        journal::LineIndex lines = journal::LineIndex::Build(text);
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
