#include "ui/RtfFileSaver.h"

#include <QFile>

#include "journal/ByteSink.h"
#include "journal/RtfWriter.h"
#include "posixio/ReplacingFile.h"

namespace ui {

namespace {

class FdSink : public journal::ByteSink {
public:
    explicit FdSink(int fd) : fd_(fd) {}
    bool write(std::string_view bytes) override { return posixio::WriteAll(fd_, bytes) == 0; }

private:
    int fd_;
};

}  // namespace

RtfFileSaver::Outcome RtfFileSaver::save(const QString& path, std::string_view text,
                                         const KeepGoing& keepGoing) {
    // Not owned: the text outlives the save.
    journal::TextReader reader(std::make_shared<journal::TextInMemory>(
        std::shared_ptr<const char>(std::shared_ptr<const char>(), text.data()), text.size()));
    return save(path, reader, keepGoing);
}

RtfFileSaver::Outcome RtfFileSaver::save(const QString& path, journal::TextReader& text,
                                         const KeepGoing& keepGoing) {
    posixio::ReplacingFile file;
    if (file.create(QFile::encodeName(path).toStdString()) != 0) {
        return Outcome::CannotCreate;
    }
    FdSink sink(file.fd());
    // Written a piece at a time, so that a save can be followed and stopped. A failed or
    // stopped write leaves `file` uncommitted, which discards it.
    constexpr std::uint64_t kPiece = std::uint64_t{4} << 20;
    journal::RtfStreamWriter writer(sink);
    if (!writer.begin()) {
        return Outcome::WriteFailed;
    }
    for (std::uint64_t at = 0; at < text.size(); at += kPiece) {
        if (keepGoing && !keepGoing(static_cast<std::size_t>(at))) {
            return Outcome::Cancelled;
        }
        const std::string_view piece = text.read(at, at + kPiece);
        if (text.failed()) {
            return Outcome::TextLost;
        }
        if (!writer.feed(piece)) {
            return Outcome::WriteFailed;
        }
    }
    if (!writer.finish()) {
        return Outcome::WriteFailed;
    }
    if (keepGoing && !keepGoing(static_cast<std::size_t>(text.size()))) {
        return Outcome::Cancelled;
    }
    return file.commit() == 0 ? Outcome::Saved : Outcome::WriteFailed;
}

QString RtfFileSaver::MessageFor(Outcome outcome, const QString& path) {
    switch (outcome) {
        case Outcome::Saved:
        case Outcome::Cancelled:
            return {};
        case Outcome::TextLost:
            return TextLostMessage();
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

QString TextLostMessage() {
    return QStringLiteral(
        "The journal was changed by another program while it was shown; open it again to see "
        "it as it is now.");
}

}  // namespace ui
