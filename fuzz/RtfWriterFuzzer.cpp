// Any bytes as the viewer's text: the RTF document must be well formed 7-bit RTF that reads back
// as the text, and a sink that fails part way must get a clean prefix and nothing after it.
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

#include "journal/ByteSink.h"
#include "journal/RtfWriter.h"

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

// Keeps what fits of the write that crosses `limit`, as a full disk does, and refuses that write
// and every one after it.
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

[[noreturn]] void Fail(const char* what, std::size_t at) {
    std::fprintf(stderr, "RtfWriterFuzzer: %s (document offset %zu)\n", what, at);
    std::abort();
}

void Require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "RtfWriterFuzzer: %s\n", what);
        std::abort();
    }
}

bool IsLowerHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

int HexValue(char c) {
    return c <= '9' ? c - '0' : c - 'a' + 10;
}

bool IsLetter(char c) {
    return c >= 'a' && c <= 'z';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A strict reader: fails on anything our writer should never produce, and returns the text that
// stands at the document's top level with each \par as LF. Groups inside (the font table) are
// checked but their text is not the document's.
//
// This and JoinedLines are the checks, not the code under test, and on long texts they were most
// of a run: left out of coverage, their branches neither slow the fuzzer nor count as progress.
__attribute__((no_sanitize("coverage"))) std::string ReadStrictly(std::string_view doc) {
    if (!doc.starts_with("{\\rtf1")) {
        Fail("does not start with {\\rtf1", 0);
    }
    // Never longer than the document; written through a pointer to keep per-byte calls out.
    std::string text(doc.size(), '\0');
    char* out = text.data();
    int depth = 0;
    // Raw line breaks are layout only; a CR LF may end \par, or the header line after the font
    // table. Anywhere else it would stand for a line break the reader drops.
    std::size_t lineBreakAllowedAt = std::string_view::npos;
    for (std::size_t i = 0; i < doc.size(); ++i) {
        const char c = doc[i];
        const auto byte = static_cast<std::uint8_t>(c);
        if (depth == 0 && i > 0) {
            Fail("bytes after the closing brace", i);
        }
        if (byte >= 0x80) {
            Fail("raw byte above 0x7F", i);
        }
        if (c == '{') {
            ++depth;
        } else if (c == '}') {
            --depth;
            if (depth == 0 && i + 1 != doc.size()) {
                Fail("document closed before its last byte", i);
            }
            if (depth == 1) {
                lineBreakAllowedAt = i + 1;
            }
        } else if (c == '\\') {
            if (i + 1 >= doc.size()) {
                Fail("backslash at the end", i);
            }
            const char next = doc[i + 1];
            if (next == '\\' || next == '{' || next == '}') {
                if (depth == 1) {
                    *out++ = next;
                }
                ++i;
            } else if (next == '\'') {
                if (i + 3 >= doc.size() || !IsLowerHex(doc[i + 2]) || !IsLowerHex(doc[i + 3])) {
                    Fail("bad \\' escape", i);
                }
                if (depth == 1) {
                    *out++ = static_cast<char>(HexValue(doc[i + 2]) * 16 + HexValue(doc[i + 3]));
                }
                i += 3;
            } else if (IsLetter(next)) {
                std::size_t end = i + 1;
                while (end < doc.size() && IsLetter(doc[end])) {
                    ++end;
                }
                const std::string_view word = doc.substr(i + 1, end - i - 1);
                if (end < doc.size() && doc[end] == '-') {
                    ++end;
                }
                while (end < doc.size() && IsDigit(doc[end])) {
                    ++end;
                }
                if (word == "par") {
                    if (depth == 1) {
                        *out++ = '\n';
                    }
                    lineBreakAllowedAt = end;
                }
                if (end < doc.size() && doc[end] == ' ') {
                    ++end;  // the space ends the control word and is not text
                }
                i = end - 1;
            } else {
                Fail("unknown control symbol", i);
            }
        } else if (c == '\r' || c == '\n') {
            if (c != '\r' || i + 1 >= doc.size() || doc[i + 1] != '\n' || i != lineBreakAllowedAt) {
                Fail("raw line break that is not a CR LF ending \\par or the header", i);
            }
            ++i;
        } else if (byte < 0x20) {
            Fail("raw control byte", i);
        } else if (depth == 1) {
            *out++ = c;
        }
    }
    if (depth != 0) {
        Fail("unclosed group at the end", doc.size());
    }
    text.resize(static_cast<std::size_t>(out - text.data()));
    return text;
}

// The text with each line break (CR LF, bare CR, bare LF) as a single LF.
__attribute__((no_sanitize("coverage"))) std::string JoinedLines(std::string_view text) {
    std::string joined(text.size(), '\0');
    char* out = joined.data();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            *out++ = '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            *out++ = text[i];
        }
    }
    joined.resize(static_cast<std::size_t>(out - joined.data()));
    return joined;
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
    const std::string readBack = ReadStrictly(document);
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
