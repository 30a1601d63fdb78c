#pragma once

#include <string_view>

#include "journal/ByteSink.h"

namespace journal {

// Writes the viewer's 8-bit Windows-1251 text as an RTF document in the viewer's font, one
// paragraph per line; CR LF, a bare CR and a bare LF each end a line. The document is
// streamed to the sink in chunks, so the text is never copied whole. False as soon as the sink
// fails, and nothing more is written then.
bool WriteRtf(std::string_view text, ByteSink& sink);

}  // namespace journal
