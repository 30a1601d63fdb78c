#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// What ReadStrictRtf made of a document.
struct StrictRtfResult {
    // The text standing at the document's top level, each \par as LF; up to the error if any.
    std::string text;
    // Why the document is not one our writer may produce; empty when it is.
    std::string error;
    // Where in the document the error was found.
    std::size_t offset = 0;
};

// Reads a document the way any RTF reader must: groups, control words ending at a non-letter (a
// single space after one belongs to it), \'hh, and escaped backslash and braces. Groups inside the
// top level (the font table) are checked, but their text is not the document's.
//
// Strict where readers are not, so that it fails on anything our writer should never produce: raw
// bytes outside printable ASCII, upper-case hex, bytes after the closing brace, and raw line
// breaks other than a CR LF ending \par or the header line, since anywhere else a reader would
// drop a line break the text has.
StrictRtfResult ReadStrictRtf(std::string_view document);

// The text with each line break (CR LF, bare CR, bare LF) as a single LF.
std::string JoinedLines(std::string_view text);
