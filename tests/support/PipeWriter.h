#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

// Writes bytes into a pipe or a FIFO from a thread of its own, in pieces of 1 to `largestPiece`
// bytes whose sizes `seed` draws, and then closes its end: the reader sees them come as a slow
// writer sends them. A reader that stops early makes the writer stop at its next write, with
// EPIPE, so SIGPIPE has to be ignored meanwhile.
class PipeWriter {
public:
    // A new pipe; readEnd() is the caller's to read and is closed with the writer.
    PipeWriter(std::string bytes, std::size_t largestPiece, std::uint32_t seed) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        read_ = fds[0];
        const int write = fds[1];
        thread_ = std::thread([this, write, bytes = std::move(bytes), largestPiece, seed] {
            writeAll(write, bytes, largestPiece, seed);
        });
    }

    // Into `fd`, a socket say, which the writer then owns.
    PipeWriter(int fd, std::string bytes, std::size_t largestPiece, std::uint32_t seed) {
        thread_ = std::thread([fd, bytes = std::move(bytes), largestPiece, seed] {
            writeAll(fd, bytes, largestPiece, seed);
        });
    }

    // The FIFO at `path`, opened once a reader has it open, as a writer that came later.
    PipeWriter(std::string path, std::string bytes, std::size_t largestPiece, std::uint32_t seed) {
        thread_ = std::thread(
            [this, path = std::move(path), bytes = std::move(bytes), largestPiece, seed] {
                // Without a reader the open fails at once rather than waiting for one that may
                // never come.
                int fd = -1;
                while (!stop_.load() &&
                       (fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 &&
                       errno == ENXIO) {
                    std::this_thread::yield();
                }
                if (fd >= 0) {
                    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
                    writeAll(fd, bytes, largestPiece, seed);
                }
            });
    }

    ~PipeWriter() {
        stop_.store(true);
        closeReadEnd();
        thread_.join();
    }
    PipeWriter(const PipeWriter&) = delete;
    PipeWriter& operator=(const PipeWriter&) = delete;

    int readEnd() const { return read_; }
    void closeReadEnd() {
        if (read_ >= 0) {
            ::close(std::exchange(read_, -1));
        }
    }

private:
    static void writeAll(int fd, const std::string& bytes, std::size_t largestPiece,
                         std::uint32_t seed) {
        std::mt19937 random(seed);
        std::uniform_int_distribution<std::size_t> piece(1, std::max<std::size_t>(largestPiece, 1));
        for (std::size_t at = 0; at < bytes.size();) {
            const ssize_t n =
                ::write(fd, bytes.data() + at, std::min(piece(random), bytes.size() - at));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                break;
            }
            at += static_cast<std::size_t>(n);
        }
        ::close(fd);
    }

    int read_ = -1;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};
