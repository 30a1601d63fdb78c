#pragma once

#include <cstddef>

#include "convert/Options.h"
#include "journal/ByteSink.h"
#include "journal/JournalDecoder.h"
#include "posixio/MappedFile.h"
#include "posixio/StreamReader.h"

namespace convert {

enum class Outcome {
    Converted,
    ShortenedWhileRead,
    ChangedWhileRead,
    ReadFailed,   // the journal could not be read; the file's error() says why
    WriteFailed,  // the sink refused a write
    Empty,        // a stream that ended before its first byte, refused as an empty file is
};

// How much of the journal is read and decoded at a time: large enough that each window's fixed
// costs vanish, small enough that the window and its output stay in the processor's cache.
constexpr std::size_t kWindowBytes = std::size_t{1} << 20;

// Writes the shown text of the mapped journal to `sink` in `format` and `encoding`, reading and
// decoding `windowBytes` (at least 2) of it at a time into fixed buffers, so memory stays the
// same for a journal of any size. Reports every character that cannot be decoded, those after
// the first zero too, as the viewer does.
Outcome ConvertJournal(posixio::MappedFile& file, Format format, Encoding encoding,
                       journal::ByteSink& sink, const journal::DecodeReport& report,
                       std::size_t windowBytes = kWindowBytes);

// The same for a journal that comes as a stream, read front to back through the same fixed
// buffers: what it writes and reports is byte for byte what ConvertJournal gives for a file of
// the same bytes, however the reads split them. Nothing is known to change under a stream, so
// it ends Converted, ReadFailed (the stream's error() says why), WriteFailed or Empty.
Outcome ConvertStream(posixio::StreamReader& stream, Format format, Encoding encoding,
                      journal::ByteSink& sink, const journal::DecodeReport& report,
                      std::size_t windowBytes = kWindowBytes);

}  // namespace convert
