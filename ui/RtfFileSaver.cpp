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

RtfFileSaver::Outcome RtfFileSaver::save(const QString& path, std::string_view text) {
    posixio::ReplacingFile file;
    if (file.create(QFile::encodeName(path).toStdString()) != 0) {
        return Outcome::CannotCreate;
    }
    FdSink sink(file.fd());
    // A failed write leaves `file` uncommitted, which discards it.
    if (!journal::WriteRtf(text, sink)) {
        return Outcome::WriteFailed;
    }
    return file.commit() == 0 ? Outcome::Saved : Outcome::WriteFailed;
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
