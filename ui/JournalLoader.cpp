#include "ui/JournalLoader.h"

#include <QFile>
#include <new>

#include "posixio/TruncationGuard.h"

namespace ui {

QString JournalLoader::MessageFor(Outcome outcome) {
    switch (outcome) {
        case Outcome::Ready:
            return {};
        case Outcome::CannotOpen:
            return QStringLiteral("CreateFile returns INVALID_HANDLE_VALUE");
        case Outcome::CannotMap:
            return QStringLiteral("CreateFileMapping returns NULL");
        case Outcome::CannotMapView:
            return QStringLiteral("MapViewOfFile returns nil");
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
                                             platform::JournalText& shown) {
    try {
        std::string text;
        bool shortened = false;
        {
            const posixio::TruncationGuard guard(file_.bytes());
            text = journal::DecodeJournal(file_.bytes(), report);
            shortened = guard.truncated();
        }
        if (shortened) {
            return Outcome::ShortenedWhileRead;
        }
        if (file_.changedSinceMapped()) {
            return Outcome::ChangedWhileRead;
        }
        text.resize(journal::ShownPart(text).size());
        journal::LineIndex lines = journal::LineIndex::Build(text);
        shown = platform::JournalText{std::move(text), std::move(lines)};
        return Outcome::Ready;
    } catch (const std::bad_alloc&) {
        return Outcome::OutOfMemory;
    }
}

void JournalLoader::release() {
    file_.unmap();
}

}  // namespace ui
