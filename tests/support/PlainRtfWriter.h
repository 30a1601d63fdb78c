#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// The RTF document of `text` written a byte at a time in the plainest way, with nothing of the
// program's writer: the oracle its fast forms are held to, byte for byte. A CR LF, a lone CR
// and a lone LF each end a paragraph.
inline std::string PlainRtf(std::string_view text) {
    std::string document =
        "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fnil\\fcharset204 MS Sans Serif;}}\r\n"
        "\\viewkind4\\uc1\\pard\\f0\\fs16 ";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\r' || byte == '\n') {
            document += "\\par\r\n";
            if (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else if (byte == '\\' || byte == '{' || byte == '}') {
            document += '\\';
            document += static_cast<char>(byte);
        } else if (byte < 0x20 || byte >= 0x80) {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\'%02x", byte);
            document += escaped;
        } else {
            document += static_cast<char>(byte);
        }
    }
    return document + "}";
}
