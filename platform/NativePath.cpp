/*
 * Converts paths between the file system's bytes and QString without losing bytes that are not
 * valid UTF-8. FromNativePath walks the bytes with DecodeOne and turns each one it refuses into a
 * lone low surrogate; NativePath turns those surrogates back into single bytes and encodes the
 * rest with AppendUtf8. ExistingNativePath uses both directions to look in a folder for the name a
 * dialog's text came from.
 */
#include "platform/NativePath.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QFile>
#include <cstdint>
#include <optional>

namespace platform {

namespace {

constexpr char16_t kEscapeBase = 0xDC00;

// The code point of the UTF-8 sequence at the start of `bytes` and its length; none when the
// sequence is not valid UTF-8 (overlong forms and encoded surrogates included).
std::optional<std::pair<char32_t, std::size_t>> DecodeOne(std::string_view bytes) {
    // Through uint8_t, as a plain char may be signed and the comparisons below need 0 to 255.
    // `bytes` must not be empty.
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) {
        return std::pair{char32_t{lead}, std::size_t{1}};
    }
    std::size_t length = 0;
    char32_t code = 0;
    // The smallest code that needs this length. C0 AF decodes to 0x2F, below 0x80, so it is
    // refused as overlong; accepted, it would come back from NativePath as the one byte 2F.
    char32_t least = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        code = lead & 0x1Fu;
        least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        code = lead & 0x0Fu;
        least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        code = lead & 0x07u;
        least = 0x10000;
    } else {
        return std::nullopt;
    }
    if (bytes.size() < length) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return std::nullopt;
        }
        code = (code << 6) | (byte(i) & 0x3Fu);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return std::nullopt;
    }
    return std::pair{code, length};
}

void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

}  // namespace

QString FromNativePath(std::string_view path) {
    QString out;
    // Enough for any input: a sequence of one to three bytes gives one unit, and one of four gives
    // two.
    out.reserve(static_cast<qsizetype>(path.size()));
    while (!path.empty()) {
        if (const auto decoded = DecodeOne(path)) {
            const char32_t code = decoded->first;
            if (code >= 0x10000) {
                out.append(QChar(QChar::highSurrogate(code)));
                out.append(QChar(QChar::lowSurrogate(code)));
            } else {
                out.append(QChar(static_cast<char16_t>(code)));
            }
            path.remove_prefix(decoded->second);
        } else {
            // Only one byte is escaped, so that decoding resumes at the next: 61 E9 62 gives a,
            // U+DCE9, b. ASCII always decodes, so escapes lie in U+DC80 to U+DCFF.
            out.append(
                QChar(static_cast<char16_t>(kEscapeBase + static_cast<std::uint8_t>(path[0]))));
            path.remove_prefix(1);
        }
    }
    return out;
}

std::string NativePath(const QString& path) {
    std::string out;
    out.reserve(static_cast<std::size_t>(path.size()));
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t unit = path[i].unicode();
        // Pairs are tried before escapes, since a pair's low half can lie in the escape range:
        // U+1F480 is D83D DC80, and its DC80 must not become the byte 80.
        if (QChar::isHighSurrogate(unit) && i + 1 < path.size() &&
            QChar::isLowSurrogate(path[i + 1].unicode())) {
            AppendUtf8(out, QChar::surrogateToUcs4(unit, path[i + 1].unicode()));
            ++i;
        } else if (unit >= kEscapeBase + 0x80 && unit <= kEscapeBase + 0xFF) {
            out.push_back(static_cast<char>(unit - kEscapeBase));
        } else if (QChar::isSurrogate(unit)) {
            // A surrogate that is neither paired nor an escape stands for no byte, so the
            // replacement character is written.
            AppendUtf8(out, 0xFFFD);
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

QString ExistingNativePath(const QString& chosen) {
    const std::string native = NativePath(chosen);
    struct stat info {};
    const qsizetype slash = chosen.lastIndexOf(QLatin1Char('/'));
    // lstat, so that a symbolic link whose target is gone still counts as existing.
    if (::lstat(native.c_str(), &info) == 0 || slash < 0) {
        return chosen;
    }
    const QString folder = chosen.left(slash + 1);
    const QString name = chosen.mid(slash + 1);
    DIR* dir = ::opendir(NativePath(folder).c_str());
    if (dir == nullptr) {
        return chosen;
    }
    std::optional<QString> found;
    bool several = false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view entryName(entry->d_name);
        if (QFile::decodeName(entryName.data()) == name) {
            // Noted before `found` is overwritten. With two names that decode alike there is no
            // telling which was meant, and the chosen path is returned.
            several = found.has_value();
            found = folder + FromNativePath(entryName);
        }
    }
    ::closedir(dir);
    return found && !several ? *found : chosen;
}

}  // namespace platform
