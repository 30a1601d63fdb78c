// The case-blind search, in every form this machine runs, against a plain loop over every
// position, and the fold table it relies
// on: a one-byte term is looked for as its fold itself, which is right only when every fold is
// its own fold.
//
// Input: the term's length, the start as two bytes (low first), the term, then the text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "journal/Cp1251.h"
#include "journal/Isa.h"
#include "journal/TextSearch.h"

namespace {

std::uint8_t Fold(char c) {
    return journal::Cp1251FoldCase(static_cast<std::uint8_t>(c));
}

std::int64_t FindPlainly(std::string_view text, std::string_view term, std::size_t start) {
    if (term.empty()) {
        return -1;
    }
    for (std::size_t pos = start; pos < text.size() && text.size() - pos >= term.size(); ++pos) {
        bool same = true;
        for (std::size_t i = 0; i < term.size() && same; ++i) {
            same = Fold(text[pos + i]) == Fold(term[i]);
        }
        if (same) {
            return static_cast<std::int64_t>(pos);
        }
    }
    return -1;
}

bool FoldIsIdempotent() {
    for (unsigned b = 0; b < 256; ++b) {
        const std::uint8_t once = journal::Cp1251FoldCase(static_cast<std::uint8_t>(b));
        const std::uint8_t twice = journal::Cp1251FoldCase(once);
        if (twice != once) {
            std::fprintf(stderr, "TextSearchFuzzer: fold of %u is %u, whose fold is %u\n", b, once,
                         twice);
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool foldChecked = FoldIsIdempotent();
    if (!foldChecked) {
        std::abort();
    }
    if (size < 3) {
        return 0;
    }
    const std::string_view rest(reinterpret_cast<const char*>(data) + 3, size - 3);
    const std::size_t termSize = std::min<std::size_t>(data[0], rest.size());
    // Each in a heap block of its own size, so ASan stops a read just outside either one.
    const std::vector<char> termBytes(rest.begin(),
                                      rest.begin() + static_cast<std::ptrdiff_t>(termSize));
    const std::vector<char> textBytes(rest.begin() + static_cast<std::ptrdiff_t>(termSize),
                                      rest.end());
    const std::string_view term(termBytes.data(), termBytes.size());
    const std::string_view text(textBytes.data(), textBytes.size());
    // Up to one past the end, so starting at and beyond the end are both tried.
    const std::size_t start =
        (static_cast<std::size_t>(data[1]) | static_cast<std::size_t>(data[2]) << 8) %
        (text.size() + 2);

    const std::int64_t found = journal::FindIgnoringCase(text, term, start);
    const std::int64_t expected = FindPlainly(text, term, start);
    if (found != expected) {
        std::fprintf(stderr,
                     "TextSearchFuzzer: found %lld, expected %lld (term %zu bytes, text %zu bytes, "
                     "start %zu)\n",
                     static_cast<long long>(found), static_cast<long long>(expected), term.size(),
                     text.size(), start);
        std::abort();
    }
    for (const journal::Isa isa : journal::RunnableIsas()) {
        const std::int64_t isaFound = journal::FindIgnoringCase(isa, text, term, start);
        if (isaFound != expected) {
            std::fprintf(stderr, "TextSearchFuzzer: %s form found %lld, expected %lld\n",
                         journal::IsaName(isa), static_cast<long long>(isaFound),
                         static_cast<long long>(expected));
            std::abort();
        }
    }
    return 0;
}
