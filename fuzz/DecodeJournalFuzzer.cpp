// Any bytes as a journal: the decoder must stay inside the buffer it asks for, terminate it,
// and agree byte for byte and message for message with the rules decoded the slow, plain way;
// so must its exact scan and each of its vector forms, which also say where the text's first
// zero is, and the windowed form for any split of the journal.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "journal/Isa.h"
#include "journal/JournalDecoder.h"

namespace {

struct Decoded {
    std::string text;
    std::vector<std::string> messages;
};

// The decoding rules written out one by one, sharing no code with journal/. A unit's high byte
// is read at p and its low byte at p - 1; the first byte has no low byte before it, so a unit
// there gives nothing.
Decoded DecodePlainly(std::span<const std::uint8_t> bytes) {
    Decoded decoded;
    std::size_t p = 0;
    while (p < bytes.size()) {
        const std::uint8_t high = bytes[p];
        if (high == 0x00 || high == 0x04) {
            if (p > 0) {
                const std::uint8_t low = bytes[p - 1];
                if (high == 0x00) {
                    decoded.text += static_cast<char>(low);
                } else if (low >= 0x10 && low <= 0x4F) {  // А..я
                    decoded.text += static_cast<char>(low + 0xB0);
                } else {
                    decoded.messages.push_back("Cannot decode " + std::to_string(low));
                    decoded.text += '?';
                }
            }
            p += 2;
        } else if (high == 0x0A) {
            decoded.text += "\r\n";
            p += 5;
        } else if (high == 0x0D) {
            decoded.text += "\r\n";
            p += 6;
        } else {
            p += 1;
        }
    }
    return decoded;
}

void Require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "DecodeJournalFuzzer: %s\n", what);
        std::abort();
    }
}

void RequireSameText(std::string_view actual, std::string_view expected, const char* what) {
    if (actual != expected) {
        const auto at =
            std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
        std::fprintf(stderr,
                     "DecodeJournalFuzzer: %s: %zu bytes, expected %zu; first difference at %zu\n",
                     what, actual.size(), expected.size(),
                     static_cast<std::size_t>(at.first - actual.begin()));
        std::abort();
    }
}

void RequireSameMessages(const std::vector<std::string>& actual,
                         const std::vector<std::string>& expected, const char* what) {
    if (actual != expected) {
        std::fprintf(stderr, "DecodeJournalFuzzer: %s: %zu messages, expected %zu\n", what,
                     actual.size(), expected.size());
        for (std::size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
            if (actual[i] != expected[i]) {
                std::fprintf(stderr, "  message %zu is \"%s\", expected \"%s\"\n", i,
                             actual[i].c_str(), expected[i].c_str());
                break;
            }
        }
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const Decoded expected = DecodePlainly(bytes);

    // Exactly the promised capacity, on the heap, so ASan stops a write one past it; filled with a
    // non-zero byte so a missing terminator shows.
    const std::size_t capacity = journal::DecodedCapacity(size);
    std::vector<char> out(capacity, '\x5A');
    std::vector<std::string> messages;
    const std::size_t written = journal::DecodeJournal(
        bytes, out.data(), [&](std::string_view m) { messages.emplace_back(m); });

    // A unit gives one byte for its two and a marker two for its five or six, so only a marker cut
    // short by the end of the journal can give one more than half.
    Require(written <= size / 2 + size % 2 + 1, "wrote more than half the journal plus one");
    Require(written < capacity && out[written] == '\0', "no terminating zero");
    const std::string_view text(out.data(), written);
    RequireSameText(text, expected.text, "buffer form differs from the plain decoder");
    RequireSameMessages(messages, expected.messages, "buffer form reports differ");

    // The exact scan and every vector form, each into a buffer of exactly the promised size.
    {
        std::vector<char> exactOut(capacity, '\x5A');
        std::vector<std::string> exactMessages;
        const std::size_t exactWritten = journal::DecodeJournalExact(
            bytes, exactOut.data(), [&](std::string_view m) { exactMessages.emplace_back(m); });
        Require(exactWritten < capacity && exactOut[exactWritten] == '\0',
                "exact scan: no terminating zero");
        RequireSameText(std::string_view(exactOut.data(), exactWritten), expected.text,
                        "exact scan differs from the plain decoder");
        RequireSameMessages(exactMessages, expected.messages, "exact scan reports differ");
    }
    const std::size_t zero = expected.text.find('\0');
    const std::size_t shown = zero == std::string::npos ? expected.text.size() : zero;
    for (const journal::Isa isa : journal::RunnableIsas()) {
        std::vector<char> isaOut(capacity, '\x5A');
        std::vector<std::string> isaMessages;
        const journal::DecodedSize isaSize = journal::DecodeJournalShown(
            isa, bytes, isaOut.data(), [&](std::string_view m) { isaMessages.emplace_back(m); });
        Require(isaSize.written < capacity && isaOut[isaSize.written] == '\0',
                journal::IsaName(isa));
        RequireSameText(std::string_view(isaOut.data(), isaSize.written), expected.text,
                        journal::IsaName(isa));
        RequireSameMessages(isaMessages, expected.messages, journal::IsaName(isa));
        Require(isaSize.shown == shown, "the shown part ends elsewhere than at the first zero");
    }

    // Window by window, as a converter streams a journal: each window an exactly sized copy
    // starting one byte before the scan, its length and stop drawn from the journal's own bytes.
    {
        std::string windowed;
        std::vector<std::string> windowMessages;
        std::size_t windowShown = SIZE_MAX;
        std::size_t at = 0;
        std::size_t draw = 0;
        while (at < size) {
            const std::size_t base = at == 0 ? 0 : at - 1;
            std::size_t p = at - base;
            const std::uint8_t pick = data[draw++ % size];
            const std::size_t length = std::min(size - base, p + 1 + pick % 97);
            const std::vector<std::uint8_t> window(data + base, data + base + length);
            const std::size_t stop = p + 1 + (pick >> 1) % (length - p);
            std::vector<char> windowOut(journal::DecodedCapacity(stop - p), '\x5A');
            const journal::DecodedSize part = journal::DecodeJournalWindow(
                window, p, stop, windowOut.data(),
                [&](std::string_view m) { windowMessages.emplace_back(m); });
            Require(p >= stop && p <= stop + 5, "window: scan left outside stop..stop + 5");
            Require(part.written <= windowOut.size() && part.shown <= part.written,
                    "window: size out of range");
            if (windowShown == SIZE_MAX && part.shown < part.written) {
                windowShown = windowed.size() + part.shown;
            }
            windowed.append(windowOut.data(), part.written);
            at = base + p;
        }
        RequireSameText(windowed, expected.text, "windowed form differs from the plain decoder");
        RequireSameMessages(windowMessages, expected.messages, "windowed form reports differ");
        Require((windowShown == SIZE_MAX ? windowed.size() : windowShown) == shown,
                "windowed form finds the first zero elsewhere");
    }

    std::vector<std::string> allocatingMessages;
    const std::string allocated = journal::DecodeJournal(
        bytes, [&](std::string_view m) { allocatingMessages.emplace_back(m); });
    RequireSameText(allocated, text, "allocating form differs from the buffer form");
    RequireSameMessages(allocatingMessages, messages, "allocating form reports differ");

    // Callers that do not listen pass no report at all.
    RequireSameText(journal::DecodeJournal(bytes, journal::DecodeReport{}), text,
                    "decoding without a report differs");
    return 0;
}
