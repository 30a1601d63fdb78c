// Any bytes as the viewer's text: the RTF document must be the one written a byte at a time, by
// every form of the writer and on threads, well formed 7-bit RTF that reads back as the text, and a
// sink that fails part way must get a clean prefix and nothing after it.
//
// Input: one byte that now and then tiles the text out to 8..40 KiB, four bytes choosing where the
// failing sink gives up, then the text; missing header bytes count as zero. Short inputs never
// reach the edges of the writer's batches or, escaped, of its 64 KiB chunks; tiling reaches both
// without every run paying for a long text.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "journal/Isa.h"
#include "journal/RtfWriter.h"
#include "support/FailingSink.h"
#include "support/PlainRtfWriter.h"
#include "support/StrictRtfReader.h"
#include "support/StringSink.h"

namespace {

constexpr std::size_t kHeaderSize = 5;
constexpr std::uint8_t kFirstTiling = 0xC0;
constexpr std::size_t kShortestTiling = 8 * 1024;
constexpr std::size_t kTilingStep = 512;

struct Input {
    std::string text;
    std::uint32_t failAfter = 0;
};

Input Split(const std::uint8_t* data, std::size_t size) {
    std::uint8_t header[kHeaderSize] = {};
    std::copy_n(data, std::min(size, kHeaderSize), header);
    const std::size_t payloadSize = size > kHeaderSize ? size - kHeaderSize : 0;
    const std::string_view payload(reinterpret_cast<const char*>(data) + (size - payloadSize),
                                   payloadSize);

    Input input;
    input.text = payload;
    if (header[0] >= kFirstTiling && !payload.empty()) {
        const std::size_t length =
            payload.size() + kShortestTiling + (header[0] - kFirstTiling) * kTilingStep;
        while (input.text.size() < length) {
            input.text.append(payload.substr(0, length - input.text.size()));
        }
    }
    for (std::size_t i = 1; i < kHeaderSize; ++i) {
        input.failAfter = (input.failAfter << 8) | header[i];
    }
    return input;
}

void Require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "RtfWriterFuzzer: %s\n", what);
        std::abort();
    }
}

}  // namespace

// Every document takes a fresh 64 KiB chunk. With ASan's default 256 MB quarantine each chunk
// lands on pages not touched yet, and the page faults cost more than the fuzzing; 16 MB still
// holds many runs' worth of freed memory.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Input input = Split(data, size);

    StringSink sink;
    Require(journal::WriteRtf(input.text, sink), "a sink that never fails was reported failing");
    const std::string& document = sink.bytes();
    Require(document == PlainRtf(input.text),
            "the document is not the one written a byte at a time");
    // Every form of the escaping loop, and the text cut into small pieces escaped on threads,
    // give the same document.
    for (const journal::Isa isa : journal::RunnableIsas()) {
        const journal::RtfWork work{isa, 1 + input.failAfter % 3,
                                    1 + (input.failAfter >> 8) % 4096};
        StringSink formSink;
        Require(journal::WriteRtf(input.text, formSink, work) && formSink.bytes() == document,
                "a form of the writer gives another document");
    }
    const StrictRtfResult reading = ReadStrictRtf(document);
    if (!reading.error.empty()) {
        std::fprintf(stderr, "RtfWriterFuzzer: %s (document offset %zu)\n", reading.error.c_str(),
                     reading.offset);
        std::abort();
    }
    const std::string& readBack = reading.text;
    const std::string expected = JoinedLines(input.text);
    if (readBack != expected) {
        const auto at =
            std::mismatch(readBack.begin(), readBack.end(), expected.begin(), expected.end());
        std::fprintf(stderr,
                     "RtfWriterFuzzer: read back %zu bytes, expected %zu; first "
                     "difference at %zu\n",
                     readBack.size(), expected.size(),
                     static_cast<std::size_t>(at.first - readBack.begin()));
        std::abort();
    }

    const std::size_t limit = input.failAfter % (document.size() + 1);
    FailingSink failing(limit);
    const bool ok = journal::WriteRtf(input.text, failing);
    Require(ok == (limit == document.size()), "result does not say whether the sink failed");
    Require(ok == !failing.failed(), "reported success although the sink failed");
    Require(failing.writesAfterFailure() == 0, "wrote again after the sink failed");
    Require(failing.accepted() == std::string_view(document).substr(0, limit),
            "the failing sink did not get the document's first bytes");
    return 0;
}
