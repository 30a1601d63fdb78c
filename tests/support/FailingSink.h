#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "journal/ByteSink.h"

// Accepts writes up to `limit` bytes. Keeps what fits of the write that crosses the limit, as a
// full disk does, and refuses that write and every one after it, counting those that come later.
class FailingSink : public journal::ByteSink {
public:
    explicit FailingSink(std::size_t limit) : limit_(limit) {}

    bool write(std::string_view bytes) override {
        if (failed_) {
            ++writesAfterFailure_;
            return false;
        }
        const std::size_t room = limit_ - accepted_.size();
        if (bytes.size() > room) {
            accepted_.append(bytes.substr(0, room));
            failed_ = true;
            return false;
        }
        accepted_.append(bytes);
        return true;
    }

    const std::string& accepted() const { return accepted_; }
    bool failed() const { return failed_; }
    int writesAfterFailure() const { return writesAfterFailure_; }

private:
    std::size_t limit_;
    std::string accepted_;
    bool failed_ = false;
    int writesAfterFailure_ = 0;
};
