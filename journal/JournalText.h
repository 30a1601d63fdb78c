#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "journal/LineIndex.h"

namespace journal {

// A journal's 8-bit Windows-1251 text with the index of its lines: what the loader makes and
// the viewer shows.
struct JournalText {
    // The bytes, owned however their maker allocated them.
    std::shared_ptr<const char> bytes;
    std::size_t size = 0;
    LineIndex lines;

    std::string_view view() const { return {bytes.get(), size}; }
    // Takes `text` over and indexes it. Throws std::bad_alloc when the index does not fit.
    static JournalText FromString(std::string text);
};

}  // namespace journal
