#pragma once

namespace posixio {

// A watch on the file open as a descriptor, wherever it is linked now, that tells of every
// write to it, truncation included. Its own descriptor turns readable when a write is told, for
// an event loop to wait on.
class FileWatch {
public:
    // Watches the file open as `descriptor`; valid() tells whether the system gave a watch.
    explicit FileWatch(int descriptor);
    ~FileWatch();
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    bool valid() const { return watch_ >= 0; }
    // Readable when a write has been told; -1 when there is no watch.
    int descriptor() const { return watch_; }
    // Takes every event told so far: whether any was a write, or the watch lost count of them.
    bool takeWrites();

private:
    int watch_ = -1;
};

}  // namespace posixio
