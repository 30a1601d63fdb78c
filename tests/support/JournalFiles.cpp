/*
 * Builds test data and touches the disk for tests of the journal code. Text starts as UTF-16, made
 * by hand or by LogLines, and becomes either two-byte journal units or single Windows-1251 bytes.
 * The file functions carry such bytes to and from disk unchanged and throw when a file cannot be
 * opened. The functions share no mutable state.
 */
#include "support/JournalFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

#include "journal/Cp1251.h"

std::string JournalBytes(std::u16string_view text) {
    std::string bytes;
    for (char16_t unit : text) {
        // The unit for "з", 0x0437, becomes the bytes 37 04.
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

std::u16string LogLines(std::size_t units) {
    static const char16_t* const kWords[] = {u"opened", u"запись", u"closed",  u"ЖУРНАЛ",
                                             u"queue",  u"данные", u"flushed", u"worker"};
    std::u16string text;
    for (std::size_t line = 0; text.size() < units; ++line) {
        for (const char c : std::to_string(100000 + line)) text += static_cast<char16_t>(c);
        for (std::size_t word = 0; word < 2 + line % 7; ++word) {
            text += u' ';
            text += kWords[(line + word) % 8];
        }
        text += u"\r\n";
    }
    // The cut may fall inside a word or between CR and LF: 21 units end in a lone CR.
    text.resize(units);
    return text;
}

std::string Cp1251(std::u16string_view text) {
    std::string bytes;
    for (char16_t unit : text) {
        const std::optional<std::uint8_t> byte = journal::UnicodeToCp1251(unit);
        // Throwing instead of substituting keeps one byte per unit.
        if (!byte) {
            throw std::invalid_argument("character outside Windows-1251");
        }
        bytes.push_back(static_cast<char>(*byte));
    }
    return bytes;
}

QString FromCp1251(std::string_view bytes) {
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (const char byte : bytes) {
        text += QChar(journal::Cp1251ToUnicode(static_cast<std::uint8_t>(byte)));
    }
    return text;
}

void WriteFile(const QString& path, std::string_view bytes) {
    QFile file(path);
    // A short write throws just as a failed open does.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
            static_cast<qint64>(bytes.size())) {
        throw std::runtime_error("cannot write " + path.toStdString());
    }
}

std::string ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw std::runtime_error("cannot read " + path.toStdString());
    }
    return file.readAll().toStdString();
}

bool OpenInThisProcess(const QString& path) {
    // The links in /proc/self/fd name resolved paths, so a relative path or a symlink must be
    // resolved before comparing.
    const QString real = QFileInfo(path).canonicalFilePath();
    for (const QFileInfo& fd :
         QDir(QStringLiteral("/proc/self/fd"))
             .entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
        if (fd.symLinkTarget() == real) {
            return true;
        }
    }
    return false;
}
