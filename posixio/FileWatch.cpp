/*
 * Lets the kernel queue an inotify event for each modification, which takeWrites() drains and
 * reduces to a yes or no. When setup fails, the watch stays at -1 and takeWrites() answers false.
 */
#include "posixio/FileWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string>

namespace posixio {

FileWatch::FileWatch(int descriptor) {
    if (descriptor < 0) {
        return;
    }
    // Non-blocking, because takeWrites() reads until the queue is empty and would otherwise hang
    // there.
    watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (watch_ < 0) {
        return;
    }
    // The inode behind the descriptor, not whatever the name stands for later.
    const std::string self = "/proc/self/fd/" + std::to_string(descriptor);
    if (::inotify_add_watch(watch_, self.c_str(), IN_MODIFY) < 0) {
        ::close(watch_);
        watch_ = -1;
    }
}

FileWatch::~FileWatch() {
    if (watch_ >= 0) {
        ::close(watch_);
    }
}

bool FileWatch::takeWrites() {
    bool written = false;
    alignas(inotify_event) std::array<char, 4096> buffer{};
    while (watch_ >= 0) {
        const ssize_t got = ::read(watch_, buffer.data(), buffer.size());
        if (got <= 0) {
            break;
        }
        for (ssize_t at = 0; at < got;) {
            inotify_event event{};
            std::copy_n(buffer.data() + at, sizeof event, reinterpret_cast<char*>(&event));
            // An overflowed queue has dropped events, so it counts as a write.
            written = written || (event.mask & (IN_MODIFY | IN_Q_OVERFLOW)) != 0;
            at += static_cast<ssize_t>(sizeof event + event.len);
        }
    }
    return written;
}

}  // namespace posixio
