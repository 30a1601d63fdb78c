#pragma once

#include <string_view>

namespace journal {

// Where a writer puts its bytes: a file, a buffer, the clipboard.
class ByteSink {
public:
    virtual ~ByteSink() = default;

    // Takes the bytes in order; false when they could not be written, after which the writer
    // gives up rather than leave a document with a hole in it.
    virtual bool write(std::string_view bytes) = 0;
};

}  // namespace journal
