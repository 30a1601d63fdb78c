#include "convert/ConvertCommand.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Version.h"
#include "convert/Converter.h"
#include "convert/Options.h"
#include "posixio/FileIdentity.h"
#include "posixio/MappedFile.h"
#include "posixio/ReplacingFile.h"
#include "posixio/StreamReader.h"

namespace convert {

namespace {

constexpr std::string_view kProgram = "quillmere-convert";
// The journal name that stands for standard input.
constexpr std::string_view kStandardInput = "-";

// Standard error, buffered: a journal may hold millions of characters that cannot be decoded,
// and a write each would cost more than the conversion.
class Messages {
public:
    explicit Messages(int fd) : fd_(fd) {}
    ~Messages() { flush(); }
    Messages(const Messages&) = delete;
    Messages& operator=(const Messages&) = delete;

    // "quillmere-convert: SUBJECT: MESSAGE", as other command-line tools speak, so that a line
    // in a script's log says which program and which file it is about.
    void line(std::string_view subject, std::string_view message) {
        buffer_.append(kProgram).append(": ").append(subject).append(": ").append(message);
        buffer_.push_back('\n');
        if (buffer_.size() >= kFlushAt) {
            flush();
        }
    }
    void flush() {
        posixio::WriteAll(fd_, buffer_);
        buffer_.clear();
    }

private:
    static constexpr std::size_t kFlushAt = 64 * 1024;
    int fd_;
    std::string buffer_;
};

// Writes to the output file, or to a descriptor when there is none, and keeps the first
// failure's errno. A slow reader is waited for as long as it takes.
class OutputSink : public journal::ByteSink {
public:
    OutputSink(posixio::ReplacingFile* file, int fd) : file_(file), fd_(fd) {}
    bool write(std::string_view bytes) override {
        error_ = file_ != nullptr ? file_->write(bytes) : posixio::WriteAll(fd_, bytes);
        return error_ == 0;
    }
    int error() const { return error_; }

private:
    posixio::ReplacingFile* file_;
    int fd_;
    int error_ = 0;
};

class Conversion {
public:
    Conversion(const Options& options, int outFd, int errFd)
        : options_(options), outFd_(outFd), messages_(errFd) {
        // Known up front, so that no output replaces a journal converted later either. A
        // stream is not written over by replacing a file, and standard output is often the
        // very terminal standard input is.
        for (const std::string& journal : options_.journals) {
            const auto identity =
                journal == kStandardInput
                    ? (posixio::IsStream(0) ? std::nullopt : posixio::IdentityOf(0))
                    : (posixio::IsStream(journal) ? std::nullopt : posixio::IdentityOf(journal));
            if (identity) {
                taken_.push_back(*identity);
            }
        }
    }

    int run() {
        // A folder that is not there yet is made, as a user naming it expects.
        if (!options_.outputDir.empty()) {
            std::error_code error;
            std::filesystem::create_directories(options_.outputDir, error);
            if (error) {
                messages_.line(options_.outputDir, std::string("cannot make the output folder: ") +
                                                       std::strerror(error.value()));
                messages_.flush();
                return 1;
            }
        }
        bool allConverted = true;
        for (const std::string& journal : options_.journals) {
            allConverted = convert(journal) && allConverted;
            messages_.flush();
        }
        return allConverted ? 0 : 1;
    }

private:
    // Where a journal's text goes: a path, or standard output when empty.
    std::string targetFor(const std::string& journal) const {
        if (!options_.outputDir.empty()) {
            const std::string name =
                OutputName(journal, options_.format == Format::Rtf ? "rtf" : "txt");
            return options_.outputDir.ends_with('/') ? options_.outputDir + name
                                                     : options_.outputDir + "/" + name;
        }
        return options_.output == "-" ? std::string() : options_.output;
    }

    bool taken(const std::optional<posixio::FileIdentity>& identity) const {
        return identity && std::find(taken_.begin(), taken_.end(), *identity) != taken_.end();
    }

    bool convert(const std::string& journal) {
        const std::string target = targetFor(journal);
        const bool toStandardOutput = target.empty();
        // Replacing the name only would still lose the journal behind it, so the identity
        // counts, whatever the path says. Outputs of this run count too: two journals of one
        // name would otherwise leave only the last one's text.
        if (toStandardOutput ? taken(posixio::IdentityOf(outFd_))
                             : taken(posixio::IdentityOf(target))) {
            messages_.line(journal,
                           (toStandardOutput ? std::string("Standard output") : target) +
                               " is a journal given or an output of this run; not written over");
            return false;
        }

        // A stream cannot be mapped: standard input, a pipe, a FIFO, a terminal.
        const bool stream = journal == kStandardInput || posixio::IsStream(journal);
        posixio::MappedFile file;
        posixio::StreamReader reader(stream && journal == kStandardInput ? 0 : -1);
        if (stream) {
            if (journal != kStandardInput) {
                if (const int error = reader.open(journal); error != 0) {
                    messages_.line(journal, std::string("cannot open: ") + std::strerror(error));
                    return false;
                }
            }
        } else if (const posixio::MappedFile::Status status = file.map(journal);
                   status != posixio::MappedFile::Status::Mapped) {
            // The window's messages name the failing step; here the system's reason counts.
            const std::string reason =
                file.error() != 0 ? std::strerror(file.error()) : "the file is empty";
            messages_.line(journal,
                           (status == posixio::MappedFile::Status::CannotOpen ? "cannot open: "
                                                                              : "cannot map: ") +
                               reason);
            return false;
        }

        posixio::ReplacingFile output;
        if (!toStandardOutput) {
            if (const int error = output.create(target); error != 0) {
                messages_.line(target, std::string("cannot create: ") + std::strerror(error));
                return false;
            }
        }
        OutputSink sink(toStandardOutput ? nullptr : &output, outFd_);
        const journal::DecodeReport report = [&](std::string_view message) {
            messages_.line(journal, message);
        };
        const Outcome outcome =
            stream ? ConvertStream(reader, options_.format, options_.encoding, sink, report)
                   : ConvertJournal(file, options_.format, options_.encoding, sink, report);
        switch (outcome) {
            case Outcome::Converted:
                break;
            case Outcome::ShortenedWhileRead:
                messages_.line(journal,
                               "shortened by another program while being read; not converted");
                return false;
            case Outcome::ChangedWhileRead:
                messages_.line(journal,
                               "changed by another program while being read; not converted");
                return false;
            case Outcome::ReadFailed:
                messages_.line(journal, std::string("cannot read: ") +
                                            std::strerror(stream ? reader.error() : file.error()));
                return false;
            case Outcome::WriteFailed:
                messages_.line(toStandardOutput ? std::string("standard output") : target,
                               std::string("cannot write: ") + std::strerror(sink.error()));
                return false;
            case Outcome::Empty:
                messages_.line(journal, "cannot read: the journal is empty");
                return false;
        }
        if (!toStandardOutput) {
            if (const int error = output.commit(); error != 0) {
                messages_.line(target, std::string("cannot write: ") + std::strerror(error));
                return false;
            }
            if (const auto identity = posixio::IdentityOf(target)) {
                taken_.push_back(*identity);
            }
        }
        return true;
    }

    const Options& options_;
    int outFd_;
    Messages messages_;
    std::vector<posixio::FileIdentity> taken_;
};

}  // namespace

int RunCommand(std::span<const std::string_view> arguments, int outFd, int errFd) {
    const Command command = ParseArguments(arguments);
    switch (command.kind) {
        case Command::Kind::Help:
            return posixio::WriteAll(outFd, HelpText()) == 0 ? 0 : 1;
        case Command::Kind::Version:
            return posixio::WriteAll(outFd, std::string(kProgram) + " " QUILLMERE_VERSION "\n") == 0
                       ? 0
                       : 1;
        case Command::Kind::UsageError:
            posixio::WriteAll(errFd, std::string(kProgram) + ": " + command.problem + "\nTry '" +
                                         std::string(kProgram) +
                                         " --help' for more information.\n");
            return 2;
        case Command::Kind::Convert:
            break;
    }
    Conversion conversion(command.options, outFd, errFd);
    return conversion.run();
}

}  // namespace convert
