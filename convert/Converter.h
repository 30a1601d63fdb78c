#pragma once

#include <cstddef>

#include "convert/Options.h"
#include "journal/ByteSink.h"
#include "journal/JournalDecoder.h"
#include "posixio/MappedFile.h"

namespace convert {

enum class Outcome {
    Converted,
    ShortenedWhileRead,
    ChangedWhileRead,
    WriteFailed,  // the sink refused a write
};

// How much of the journal is decoded at a time: large enough that each window's fixed costs
// vanish, small enough that the output buffer is a small part of any big journal.
constexpr std::size_t kWindowBytes = std::size_t{32} << 20;

// Writes the shown text of the mapped journal to `sink` in `format` and `encoding`, decoding
// `windowBytes` (at least 2) of it at a time and giving back the mapped pages the scan has
// passed. Reports every character that cannot be decoded, those after the first zero too, as
// the viewer does.
Outcome ConvertJournal(posixio::MappedFile& file, Format format, Encoding encoding,
                       journal::ByteSink& sink, const journal::DecodeReport& report,
                       std::size_t windowBytes = kWindowBytes);

}  // namespace convert
