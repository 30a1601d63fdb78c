#include "ui/JournalLoader.h"

#include <cstring>
#include <new>

#include "journal/JournalGrowth.h"
#include "journal/JournalScan.h"
#include "journal/MemoryBudget.h"
#include "journal/TextOnDemand.h"
#include "platform/NativePath.h"
#include "posixio/JournalFile.h"
#include "posixio/MemoryFigures.h"
#include "posixio/PageBuffer.h"

namespace ui {

namespace {

QString ShownFailureMessage(posixio::MappedFile::Status status) {
    const std::string_view message = posixio::FailureMessage(status);
    return QString::fromLatin1(message.data(), static_cast<qsizetype>(message.size()));
}

}  // namespace

QString ReadFailedMessage(int error) {
    return QStringLiteral("The journal could not be read: %1.")
        .arg(QString::fromLocal8Bit(std::strerror(error)));
}

QString JournalLoader::MessageFor(Outcome outcome, int error) {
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
        case Outcome::ReadFailed:
            return ReadFailedMessage(error);
    }
    return {};
}

JournalLoader::Outcome JournalLoader::map(const QString& path) {
    identity_.reset();
    switch (file_.map(platform::NativePath(path))) {
        case posixio::MappedFile::Status::Mapped:
            identity_ = posixio::IdentityOf(file_.descriptor());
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

journal::MemoryFigures JournalLoader::memoryFigures() const {
    return readMemoryFigures_ ? readMemoryFigures_() : posixio::ReadMemoryFigures();
}

bool JournalLoader::keepsTextInMemory() const {
    const std::uint64_t mostText = journal::DecodedCapacity(file_.size());
    switch (keeping_) {
        case Keeping::InMemory:
            return true;
        case Keeping::OnDemand:
            return false;
        case Keeping::AsMemoryAllows:
            break;
    }
    return journal::KeepTextInMemory(mostText, memoryFigures());
}

JournalLoader::Outcome JournalLoader::decode(
    const journal::DecodeReport& report, journal::JournalText& shown,
    const std::function<void(std::size_t passed)>& progress) {
    readError_ = 0;
    try {
        // Read with plain reads, not through the mapping: the scan then touches only its own
        // small buffer, and a file cut short reads short instead of faulting.
        auto journal = std::make_shared<posixio::JournalFile>(file_.descriptor());
        if (!journal->valid()) {
            return Outcome::CannotOpen;
        }
        const std::size_t size = file_.size();
        std::shared_ptr<posixio::PageBuffer> buffer;
        if (keepsTextInMemory()) {
            // Sized for the worst case; only the pages the text fills take memory.
            buffer = std::make_shared<posixio::PageBuffer>();
            if (!buffer->allocate(journal::DecodedCapacity(size))) {
                return Outcome::OutOfMemory;
            }
        }
        // What grows with the journal is asked for before it is taken: under overcommit a
        // journal of nothing but line breaks would otherwise have the process killed, where
        // failing allocations would have said it does not fit.
        journal::MemoryAllowance allowance([this] { return memoryFigures(); });
        journal->expectReadingThrough(true);
        journal::JournalScan scan = journal::ScanJournal(
            *journal, size, buffer ? buffer->data() : nullptr, report,
            [&progress](std::size_t passed) {
                if (progress) {
                    progress(passed);
                }
            },
            {}, allowance.check());
        journal->expectReadingThrough(false);
        // A failing disk reads short too, and is no other program's doing.
        const auto readFailed = [&] {
            readError_ = journal->readError();
            return readError_ != 0;
        };
        // Where the scan stopped, to read on from there as the journal grows; taken before the
        // check for changes below, which then covers it too.
        auto source = scan.status == journal::JournalScan::Status::Scanned
                          ? journal::SourceOf(journal, size, scan)
                          : nullptr;
        if (!source) {
            return readFailed() ? Outcome::ReadFailed : Outcome::ShortenedWhileRead;
        }
        // What was appended meanwhile is read once the journal is shown; only a write to what
        // was scanned is a change.
        if (file_.changedSinceMapped() &&
            !journal::HoldsWhatWasScanned(*journal, size, scan.windowBytes, scan.fingerprints)) {
            // The scan reads ahead, so a journal cut after it was read is told by its size.
            std::uint8_t last = 0;
            const bool lastRead = journal->read(size - 1, std::span(&last, 1)) == 1;
            if (readFailed()) {
                return Outcome::ReadFailed;
            }
            return lastRead ? Outcome::ChangedWhileRead : Outcome::ShortenedWhileRead;
        }
        std::shared_ptr<const journal::TextStore> store;
        if (buffer) {
            buffer->shrink(static_cast<std::size_t>(scan.shown));
            store = std::make_shared<journal::TextInMemory>(
                std::shared_ptr<const char>(buffer, buffer->data()),
                static_cast<std::size_t>(scan.shown));
        } else {
            store = std::make_shared<journal::TextOnDemand>(
                std::move(journal), size, std::move(scan.checkpoints), std::move(scan.fingerprints),
                scan.shown, scan.windowBytes);
        }
        shown = journal::JournalText::Of(std::move(store), std::move(scan.lines));
        shown.source = std::move(source);
        return Outcome::Ready;
    } catch (const std::bad_alloc&) {
        return Outcome::OutOfMemory;
    }
}

void JournalLoader::release() {
    file_.unmap();
}

}  // namespace ui
