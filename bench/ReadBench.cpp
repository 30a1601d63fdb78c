// How the open should read a journal: through a read-only mapping, or with plain reads into a
// reused buffer. Both decode and index the same windows; only the way the bytes arrive differs,
// so the two are compared on one thread each. The open as the window runs it, plain reads on
// every processor, is measured beside them and beside reading the file through a 128 KiB buffer
// as `cat` does. Each warm (the file in the page cache) and cold (its pages dropped before each
// run).

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "journal/JournalDecoder.h"
#include "journal/JournalScan.h"
#include "journal/LineIndex.h"
#include "posixio/JournalFile.h"
#include "posixio/MappedFile.h"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::int64_t kSmokeMiB = 4;
constexpr std::int64_t kBigMiB = 1024;

using Clock = std::chrono::steady_clock;

// A journal of plain lines, Latin and Cyrillic, with no letter the code page lacks: made once
// under QUILLMERE_BENCH_DIR (or the temporary folder) and kept for later runs.
std::string JournalOf(std::size_t mib) {
    const char* dir = std::getenv("QUILLMERE_BENCH_DIR");
    const std::filesystem::path folder =
        dir != nullptr ? std::filesystem::path(dir)
                       : std::filesystem::temp_directory_path() / "quillmere-bench";
    std::filesystem::create_directories(folder);
    const std::filesystem::path path = folder / ("read-" + std::to_string(mib) + "mib.dat");
    const std::uintmax_t size = mib * kMiB;
    std::error_code error;
    if (std::filesystem::file_size(path, error) == size) {
        return path.string();
    }
    // "00000000 INFO запись opened\r\n" and the like, as two-byte units, low byte first.
    std::vector<std::uint8_t> journal;
    journal.reserve(size);
    const std::u16string words[] = {u"запись", u"opened", u"Сервер", u"request", u"данные"};
    for (std::uint32_t line = 0; journal.size() < size; ++line) {
        std::u16string text = u"INFO ";
        for (std::uint32_t w = 0; w < 3 + line % 7; ++w) {
            text += words[(line + w * 3) % 5];
            text += u' ';
        }
        text += u"\r\n";
        for (const char16_t unit : text) {
            journal.push_back(static_cast<std::uint8_t>(unit & 0xFF));
            journal.push_back(static_cast<std::uint8_t>(unit >> 8));
        }
    }
    journal.resize(size);
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr || std::fwrite(journal.data(), 1, journal.size(), out) != journal.size()) {
        std::perror("cannot write the journal");
        std::abort();
    }
    std::fclose(out);
    return path.string();
}

void DropFromPageCache(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
}

void WarmPageCache(const std::string& path) {
    std::vector<char> buffer(kMiB);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    while (fd >= 0 && ::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    if (fd >= 0) {
        ::close(fd);
    }
}

enum class Temperature { Warm, Cold };

// What a scan found, to check that both ways read the same journal.
struct Scanned {
    std::uint64_t shown = 0;
    std::size_t lines = 0;
};

// The open as the window did it before, on one thread: the scan walks the mapping itself, giving
// back the pages it has passed.
Scanned ScanMappingOneThread(const std::string& path) {
    posixio::MappedFile file;
    if (file.map(path) != posixio::MappedFile::Status::Mapped) {
        return {};
    }
    const std::span<const std::uint8_t> bytes = file.bytes();
    const auto out =
        std::make_unique_for_overwrite<char[]>(journal::DecodedCapacity(journal::kScanWindowBytes));
    journal::LineIndex::Builder builder;
    Scanned scanned;
    std::size_t at = 0;
    std::size_t released = 0;
    while (at < bytes.size()) {
        const std::size_t base = at == 0 ? 0 : at - 1;
        const std::size_t length = std::min(bytes.size() - base, journal::kScanWindowBytes);
        std::size_t p = at - base;
        const journal::DecodedSize decoded = journal::DecodeJournalWindow(
            bytes.subspan(base, length), p, length, out.get(), journal::DecodeReport{});
        builder.addText(std::string_view(out.get(), decoded.shown));
        scanned.shown += decoded.shown;
        at = base + p;
        if (at - released >= journal::kDecodeProgressStep) {
            file.releaseBefore(at);
            released = at;
        }
    }
    scanned.lines = std::move(builder).finish().lineCount();
    return scanned;
}

// The open as the window does it now: plain reads, a segment at a time, on `threads` threads (0
// for every processor).
Scanned ScanReads(const std::string& path, unsigned threads) {
    posixio::MappedFile file;
    if (file.map(path) != posixio::MappedFile::Status::Mapped) {
        return {};
    }
    const posixio::JournalFile journal(file.descriptor());
    journal.expectReadingThrough(true);
    journal::ScanLayout layout;
    layout.threads = threads;
    const journal::JournalScan scan = journal::ScanJournal(journal, file.bytes().size(), nullptr,
                                                           journal::DecodeReport{}, {}, layout);
    return {scan.shown, scan.lines.lineCount()};
}

std::uint64_t Cat(const std::string& path) {
    std::vector<char> buffer(128 * 1024);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::uint64_t total = 0;
    for (ssize_t got; fd >= 0 && (got = ::read(fd, buffer.data(), buffer.size())) > 0;) {
        total += static_cast<std::uint64_t>(got);
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return total;
}

// Runs `body` on the journal once per iteration, from a warm or a cold page cache, timing the
// body alone.
template <typename Body>
void Measure(benchmark::State& state, Temperature temperature, Body body) {
    const auto mib = static_cast<std::size_t>(state.range(0));
    const std::string path = JournalOf(mib);
    for (auto _ : state) {
        if (temperature == Temperature::Cold) {
            DropFromPageCache(path);
        } else {
            WarmPageCache(path);
        }
        const Clock::time_point start = Clock::now();
        if (!body(path, mib)) {
            state.SkipWithError("wrong result");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(mib * kMiB));
}

// Every way must find the text the others find; the plain reads' answer is the reference.
bool SameAsReads(const Scanned& scanned, const std::string& path) {
    static std::string checkedPath;
    static Scanned reference;
    if (checkedPath != path) {
        reference = ScanReads(path, 1);
        checkedPath = path;
    }
    return scanned.shown > 0 && scanned.shown == reference.shown &&
           scanned.lines == reference.lines;
}

void BM_ReadsOneThread(benchmark::State& state, Temperature temperature) {
    Measure(state, temperature, [](const std::string& path, std::size_t) {
        return SameAsReads(ScanReads(path, 1), path);
    });
}
void BM_MappingOneThread(benchmark::State& state, Temperature temperature) {
    Measure(state, temperature, [](const std::string& path, std::size_t) {
        return SameAsReads(ScanMappingOneThread(path), path);
    });
}
void BM_ReadsEveryCore(benchmark::State& state, Temperature temperature) {
    Measure(state, temperature, [](const std::string& path, std::size_t) {
        return SameAsReads(ScanReads(path, 0), path);
    });
}
void BM_Cat(benchmark::State& state, Temperature temperature) {
    Measure(state, temperature,
            [](const std::string& path, std::size_t mib) { return Cat(path) == mib * kMiB; });
}

#define READ_BENCHMARK(function, temperature)                          \
    BENCHMARK_CAPTURE(function, temperature, Temperature::temperature) \
        ->ArgName("mb")                                                \
        ->Arg(kSmokeMiB)                                               \
        ->Arg(kBigMiB)                                                 \
        ->Iterations(3)                                                \
        ->UseManualTime()                                              \
        ->Unit(benchmark::kMillisecond)

// Interleaved, so that the machine's mood weighs on each alike.
READ_BENCHMARK(BM_ReadsOneThread, Warm);
READ_BENCHMARK(BM_MappingOneThread, Warm);
READ_BENCHMARK(BM_ReadsEveryCore, Warm);
READ_BENCHMARK(BM_Cat, Warm);
READ_BENCHMARK(BM_ReadsOneThread, Cold);
READ_BENCHMARK(BM_MappingOneThread, Cold);
READ_BENCHMARK(BM_ReadsEveryCore, Cold);
READ_BENCHMARK(BM_Cat, Cold);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::vector<bench::RatioReporter::Pair> pairs;
    for (const char* temperature : {"Warm", "Cold"}) {
        for (const std::int64_t mib : {kSmokeMiB, kBigMiB}) {
            const std::string tail = std::string("/") + temperature + "/mb:" + std::to_string(mib) +
                                     "/iterations:3/manual_time";
            const std::string cat = "BM_Cat" + tail;
            // Like with like: the way the bytes arrive, on one thread each.
            pairs.push_back({"BM_ReadsOneThread" + tail, "BM_MappingOneThread" + tail});
            // The open as the window runs it, against the disk's own pace.
            pairs.push_back({"BM_ReadsEveryCore" + tail, cat});
        }
    }
    bench::RatioReporter reporter(std::move(pairs));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
