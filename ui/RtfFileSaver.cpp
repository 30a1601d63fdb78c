#include "ui/RtfFileSaver.h"

#include <cerrno>

#include "journal/ByteSink.h"
#include "journal/RtfWriter.h"
#include "platform/NativePath.h"
#include "posixio/ReplacingFile.h"
#include "ui/TestPause.h"

namespace ui {

namespace {

// Writes into the file and keeps the first failure's errno. A write that waits for a slow
// reader (a FIFO) asks whether to go on, telling how far the save has come.
class FileSink : public journal::ByteSink {
public:
    FileSink(posixio::ReplacingFile& file, const RtfFileSaver::KeepGoing& keepGoing,
             const std::uint64_t& at)
        : file_(file), keepGoing_(keepGoing), at_(at) {}
    bool write(std::string_view bytes) override {
        error_ = file_.write(
            bytes, [this] { return !keepGoing_ || keepGoing_(static_cast<std::size_t>(at_)); });
        return error_ == 0;
    }
    RtfFileSaver::Outcome failure() const {
        return error_ == ECANCELED ? RtfFileSaver::Outcome::Cancelled
                                   : RtfFileSaver::Outcome::WriteFailed;
    }

private:
    posixio::ReplacingFile& file_;
    const RtfFileSaver::KeepGoing& keepGoing_;
    const std::uint64_t& at_;
    int error_ = 0;
};

TestPause g_pauseBeforeCommit;

}  // namespace

void RtfFileSaver::SetPauseBeforeCommitForTesting(std::function<void()> pause) {
    g_pauseBeforeCommit.set(std::move(pause));
}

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
    if (file.create(platform::NativePath(path)) != 0) {
        return Outcome::CannotCreate;
    }
    std::uint64_t at = 0;
    FileSink sink(file, keepGoing, at);
    // Asked before each piece is written, so that a save can be followed and stopped. A failed
    // or stopped write leaves `file` uncommitted, which discards it.
    const journal::RtfOutcome outcome =
        journal::WriteRtf(text, sink, [&at, &keepGoing](std::uint64_t written) {
            at = written;
            return !keepGoing || keepGoing(static_cast<std::size_t>(written));
        });
    switch (outcome) {
        case journal::RtfOutcome::kWritten:
            break;
        case journal::RtfOutcome::kStopped:
            return Outcome::Cancelled;
        case journal::RtfOutcome::kTextLost:
            return Outcome::TextLost;
        case journal::RtfOutcome::kSinkFailed:
            return sink.failure();
    }
    g_pauseBeforeCommit();
    // The last moment to stop: commit() goes through to the end once begun.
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
