#include "ui/RtfFileSaver.h"

#include <QSaveFile>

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

}  // namespace

RtfFileSaver::Outcome RtfFileSaver::save(const QString& path, std::string_view text) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return Outcome::CannotCreate;
    }
    DeviceSink sink(file);
    if (!journal::WriteRtf(text, sink)) {
        file.cancelWriting();
        return Outcome::WriteFailed;
    }
    return file.commit() ? Outcome::Saved : Outcome::WriteFailed;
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
