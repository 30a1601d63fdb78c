#include "ui/RtfFileSaver.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QSaveFile>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

#include "journal/ByteSink.h"
#include "journal/RtfWriter.h"

namespace ui {

namespace {

class DeviceSink : public journal::ByteSink {
public:
    explicit DeviceSink(QIODevice& device) : device_(device) {}

    bool write(std::string_view bytes) override {
        const auto size = static_cast<qint64>(bytes.size());
        return device_.write(bytes.data(), size) == size;
    }

private:
    QIODevice& device_;
};

// Whether a new entry can be made in the folder holding `file`, the existing target; the
// replacing rename needs one. Asked of the kernel with this process's own rights, so it covers
// permission bits, an immutable folder and a read-only file system alike.
bool FolderTakesNewFile(const QByteArray& file) {
    char resolved[PATH_MAX];
    if (::realpath(file.constData(), resolved) == nullptr) {
        return false;
    }
    std::string folder(resolved);
    folder.erase(std::max<std::size_t>(folder.rfind('/'), 1));
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

// Gives the new file `fd` the owner, group and mode of the file it replaces; false when the
// system does not allow it.
bool TakeOverOwnerAndMode(int fd, const struct stat& replaced) {
    struct stat created {};
    if (::fstat(fd, &created) != 0) {
        return false;
    }
    if ((created.st_uid != replaced.st_uid || created.st_gid != replaced.st_gid) &&
        ::fchown(fd, replaced.st_uid, replaced.st_gid) != 0) {
        return false;
    }
    // After the chown, which clears the set-user-ID and set-group-ID bits.
    return ::fchmod(fd, replaced.st_mode & 07777) == 0;
}

// Writes through a temporary file; nothing when `replaced`'s owner cannot be taken over, and
// then the temporary file is gone again.
std::optional<RtfFileSaver::Outcome> SaveThroughTemporaryFile(const QString& path,
                                                              std::string_view text,
                                                              const struct stat* replaced) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return RtfFileSaver::Outcome::CannotCreate;
    }
    if (replaced != nullptr && !TakeOverOwnerAndMode(file.handle(), *replaced)) {
        file.cancelWriting();
        return std::nullopt;
    }
    DeviceSink sink(file);
    if (!journal::WriteRtf(text, sink)) {
        file.cancelWriting();
        return RtfFileSaver::Outcome::WriteFailed;
    }
    return file.commit() ? RtfFileSaver::Outcome::Saved : RtfFileSaver::Outcome::WriteFailed;
}

RtfFileSaver::Outcome SaveInPlace(const QString& path, std::string_view text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::ExistingOnly)) {
        return RtfFileSaver::Outcome::CannotCreate;
    }
    DeviceSink sink(file);
    const bool written =
        journal::WriteRtf(text, sink) && file.flush() && ::fsync(file.handle()) == 0;
    file.close();
    return written && file.error() == QFileDevice::NoError ? RtfFileSaver::Outcome::Saved
                                                           : RtfFileSaver::Outcome::WriteFailed;
}

}  // namespace

RtfFileSaver::Outcome RtfFileSaver::save(const QString& path, std::string_view text) {
    const QByteArray native = QFile::encodeName(path);
    struct stat existing {};
    if (::stat(native.constData(), &existing) != 0 || !S_ISREG(existing.st_mode)) {
        // Nothing to take over, so there is always an outcome.
        return *SaveThroughTemporaryFile(path, text, nullptr);
    }
    if (existing.st_nlink > 1 || !FolderTakesNewFile(native)) {
        return SaveInPlace(path, text);
    }
    if (const std::optional<Outcome> outcome = SaveThroughTemporaryFile(path, text, &existing)) {
        return *outcome;
    }
    return SaveInPlace(path, text);
}

QString RtfFileSaver::MessageFor(Outcome outcome, const QString& path) {
    switch (outcome) {
        case Outcome::Saved:
            return {};
        case Outcome::CannotCreate:
            return WithFullStop(QStringLiteral("Cannot create file ") + path);
        case Outcome::WriteFailed:
            return WithFullStop(QStringLiteral("Failed to Save Stream"));
    }
    return {};
}

QString WithFullStop(const QString& message) {
    if (!message.isEmpty() && message.back() > QLatin1Char('.')) {
        return message + QLatin1Char('.');
    }
    return message;
}

}  // namespace ui
