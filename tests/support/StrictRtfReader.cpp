/*
 * Reads RTF in one pass, tracking group depth and copying out only what stands at depth 1, and
 * stops at the first byte that breaks the rules. The scan remembers the single offset at which a
 * raw CR LF may come, set when a nested group closes or a \par ends. Every exit from the reader
 * goes through one lambda that trims the text and records the error, so the text read before an
 * error is kept. A separate helper folds the line breaks of a text into the single LF that the
 * reader emits.
 */
#include "support/StrictRtfReader.h"

#include <cstdint>
#include <utility>

namespace {

bool IsLowerHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// Expects a digit or a lower-case a to f; other characters give a meaningless number, so
// IsLowerHex has to come first.
int HexValue(char c) {
    return c <= '9' ? c - '0' : c - 'a' + 10;
}

bool IsLetter(char c) {
    return c >= 'a' && c <= 'z';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

StrictRtfResult ReadStrictRtf(std::string_view doc) {
    StrictRtfResult result;
    // Never longer than the document; written through a pointer to keep per-byte calls out of
    // reading documents of megabytes.
    result.text.assign(doc.size(), '\0');
    char* out = result.text.data();
    // Cuts the buffer to the bytes written so far, then moves the result out, so it can be called
    // only once per read.
    const auto finish = [&](const char* error, std::size_t at) {
        result.text.resize(static_cast<std::size_t>(out - result.text.data()));
        result.error = error;
        result.offset = at;
        return std::move(result);
    };

    if (!doc.starts_with("{\\rtf1")) {
        return finish("does not start with {\\rtf1", 0);
    }
    int depth = 0;
    std::size_t lineBreakAllowedAt = std::string_view::npos;
    for (std::size_t i = 0; i < doc.size(); ++i) {
        const char c = doc[i];
        const auto byte = static_cast<std::uint8_t>(c);
        if (depth == 0 && i > 0) {
            return finish("bytes after the closing brace", i);
        }
        if (byte >= 0x80) {
            return finish("raw byte above 0x7F", i);
        }
        if (c == '{') {
            ++depth;
        } else if (c == '}') {
            --depth;
            if (depth == 0 && i + 1 != doc.size()) {
                return finish("document closed before its last byte", i);
            }
            // Back at the top level after a nested group such as the font table: a CR LF may
            // follow right here.
            if (depth == 1) {
                lineBreakAllowedAt = i + 1;
            }
        } else if (c == '\\') {
            if (i + 1 >= doc.size()) {
                return finish("backslash at the end", i);
            }
            const char next = doc[i + 1];
            if (next == '\\' || next == '{' || next == '}') {
                if (depth == 1) {
                    *out++ = next;
                }
                ++i;
            } else if (next == '\'') {
                // Both digits must be present: \'e9 gives 14 * 16 + 9, the byte 233.
                if (i + 3 >= doc.size() || !IsLowerHex(doc[i + 2]) || !IsLowerHex(doc[i + 3])) {
                    return finish("bad \\' escape", i);
                }
                if (depth == 1) {
                    *out++ = static_cast<char>(HexValue(doc[i + 2]) * 16 + HexValue(doc[i + 3]));
                }
                i += 3;
            } else if (IsLetter(next)) {
                std::size_t end = i + 1;
                while (end < doc.size() && IsLetter(doc[end])) {
                    ++end;
                }
                const std::string_view word = doc.substr(i + 1, end - i - 1);
                // A minus sign and digits after the letters are the control word's number, skipped
                // without being used.
                if (end < doc.size() && doc[end] == '-') {
                    ++end;
                }
                while (end < doc.size() && IsDigit(doc[end])) {
                    ++end;
                }
                if (word == "par") {
                    if (depth == 1) {
                        *out++ = '\n';
                    }
                    // Set before the optional space is skipped, so a CR LF after "\par " is
                    // refused.
                    lineBreakAllowedAt = end;
                }
                if (end < doc.size() && doc[end] == ' ') {
                    ++end;  // the space ends the control word and is not text
                }
                i = end - 1;
            } else {
                return finish("unknown control symbol", i);
            }
        } else if (c == '\r' || c == '\n') {
            // A lone CR, a lone LF and a CR LF at another offset all fail here.
            if (c != '\r' || i + 1 >= doc.size() || doc[i + 1] != '\n' || i != lineBreakAllowedAt) {
                return finish("raw line break that is not a CR LF ending \\par or the header", i);
            }
            ++i;
        } else if (byte < 0x20) {
            return finish("raw control byte", i);
        } else if (depth == 1) {
            *out++ = c;
        }
    }
    if (depth != 0) {
        return finish("unclosed group at the end", doc.size());
    }
    return finish("", 0);
}

std::string JoinedLines(std::string_view text) {
    std::string joined(text.size(), '\0');
    char* out = joined.data();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            *out++ = '\n';
            // "a\r\n\rb" becomes "a\n\nb": the pair counts once and the lone CR once.
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            *out++ = text[i];
        }
    }
    joined.resize(static_cast<std::size_t>(out - joined.data()));
    return joined;
}
