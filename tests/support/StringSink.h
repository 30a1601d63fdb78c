#pragma once

#include <string>
#include <string_view>

#include "journal/ByteSink.h"

// Keeps every byte written to it and never fails.
class StringSink : public journal::ByteSink {
public:
    bool write(std::string_view bytes) override {
        bytes_.append(bytes);
        return true;
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};
