#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace posixio {

// A journal read front to back with read(2), as it comes: standard input, a pipe, a FIFO, a
// terminal. Nothing of it can be read twice or at an offset, so a reader holds only what it
// asked for.
class StreamReader {
public:
    // Nothing to read until open().
    StreamReader() = default;
    // Reads `fd`, which stays the caller's: standard input, say.
    explicit StreamReader(int fd) : fd_(fd) {}
    ~StreamReader();
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    // Opens `path` for reading; a FIFO waits here for its writer, as other filters do. 0, or
    // the errno of the open that failed.
    int open(const std::string& path);

    // Reads until `into` is full, the stream ends or a read fails, whatever sizes the reads
    // come in; an interrupted read is tried again, and a descriptor left non-blocking by
    // another program is waited for. Returns the bytes read.
    std::size_t read(std::span<std::uint8_t> into);
    // Reads and drops up to `count` bytes; how many were there.
    std::size_t skip(std::size_t count);

    // The stream has ended: a read gave no bytes.
    bool ended() const { return ended_; }
    // The errno of the read that failed; 0 while none has.
    int error() const { return error_; }

private:
    int fd_ = -1;
    bool owned_ = false;
    bool ended_ = false;
    int error_ = 0;
};

// Whether the journal at `path` is read as a stream rather than mapped: it is there and is
// neither a regular file nor a folder. Links are followed, so /dev/stdin counts as what it
// stands for.
bool IsStream(const std::string& path);
// The same for a descriptor already open.
bool IsStream(int fd);

}  // namespace posixio
