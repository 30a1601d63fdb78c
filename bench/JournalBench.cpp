#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "SampleJournal.h"
#include "journal/JournalDecoder.h"
#include "journal/TextSearch.h"

namespace {

constexpr std::uint64_t kSeed = 1;
constexpr std::size_t kMiB = std::size_t{1} << 20;

// Sizes in MiB: the small one keeps the ctest smoke run to a moment.
constexpr std::int64_t kSmallMiB = 1;
constexpr std::int64_t kLargeMiB = 100;

// The library exits with 0 even when a benchmark reports an error; main turns one into a
// failure, so the ctest smoke run catches a wrong answer.
bool failed = false;

void Fail(benchmark::State& state, const char* message) {
    failed = true;
    state.SkipWithError(message);
}

std::size_t MiBArg(const benchmark::State& state) {
    return static_cast<std::size_t>(state.range(0)) * kMiB;
}

// Generated once per size and kept for every run: generating costs more than decoding.
const bench::SampleJournal& Journal(std::size_t bytes) {
    static std::map<std::size_t, bench::SampleJournal> journals;
    auto it = journals.find(bytes);
    if (it == journals.end()) {
        it = journals.emplace(bytes, bench::MakeSampleJournal(bytes, kSeed)).first;
    }
    return it->second;
}

// Checks a decoded text, and the letters reported while decoding it, against the generator's.
void CheckDecoded(benchmark::State& state, const bench::SampleJournal& sample,
                  std::string_view decoded, std::size_t reports) {
    if (decoded != sample.decoded) {
        Fail(state, "decoded text differs from the generated lines");
    } else if (static_cast<std::size_t>(std::count(decoded.begin(), decoded.end(), '\n')) !=
               sample.lines) {
        Fail(state, "decoded line count differs from the generated one");
    } else if (reports != sample.unmapped) {
        Fail(state, "undecodable letters reported differ from the generated ones");
    }
}

// The scan alone, into a buffer allocated and touched beforehand.
void BM_DecodeJournal(benchmark::State& state) {
    const bench::SampleJournal& sample = Journal(MiBArg(state));
    // Zeroed up front, so the timed loop does not pay for first touches of the pages.
    std::vector<char> out(journal::DecodedCapacity(sample.bytes.size()));
    std::size_t reports = 0;
    const journal::DecodeReport report = [&reports](std::string_view) { ++reports; };

    std::size_t written = 0;
    for (auto _ : state) {
        reports = 0;
        written = journal::DecodeJournal(sample.bytes, out.data(), report);
        benchmark::DoNotOptimize(written);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sample.bytes.size()));

    if (out[written] != '\0') {
        Fail(state, "no terminating zero after the decoded text");
    } else {
        CheckDecoded(state, sample, std::string_view(out.data(), written), reports);
    }
}
BENCHMARK(BM_DecodeJournal)
    ->ArgName("mb")
    ->Arg(kSmallMiB)
    ->Arg(kLargeMiB)
    ->Unit(benchmark::kMillisecond);

// The form the program loads a journal with: allocating the text, zeroing it and touching its
// pages for the first time are paid on every load.
void BM_DecodeJournalAllocating(benchmark::State& state) {
    const bench::SampleJournal& sample = Journal(MiBArg(state));
    std::size_t reports = 0;
    const journal::DecodeReport report = [&reports](std::string_view) { ++reports; };

    std::string text;
    for (auto _ : state) {
        reports = 0;
        std::string().swap(text);  // Frees the last text: each load starts without it.
        text = journal::DecodeJournal(sample.bytes, report);
        benchmark::DoNotOptimize(text.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sample.bytes.size()));

    CheckDecoded(state, sample, text, reports);
}
BENCHMARK(BM_DecodeJournalAllocating)
    ->ArgName("mb")
    ->Arg(kSmallMiB)
    ->Arg(kLargeMiB)
    ->Unit(benchmark::kMillisecond);

// Decoded text whose last line alone holds the searched terms, in capitals, so that a search
// scans the whole text and has to fold case to match.
struct SearchSample {
    std::string text;
    std::int64_t cyrillicAt = 0;
    std::int64_t latinAt = 0;
};

const SearchSample& SearchText(std::size_t bytes) {
    static std::map<std::size_t, SearchSample> samples;
    auto it = samples.find(bytes);
    if (it == samples.end()) {
        SearchSample sample;
        sample.text = bench::MakeSampleText(bytes, kSeed);
        sample.text += "23:59:59.999 ERROR ";
        sample.cyrillicAt = static_cast<std::int64_t>(sample.text.size());
        sample.text += "\xCE\xD8\xC8\xC1\xCA\xC0";  // ОШИБКА
        sample.text += ": ";
        sample.latinAt = static_cast<std::int64_t>(sample.text.size());
        sample.text += "CHECKSUM MISMATCH\r\n";
        it = samples.emplace(bytes, std::move(sample)).first;
    }
    return it->second;
}

enum class Term { kCyrillic, kLatin };

void BM_FindIgnoringCase(benchmark::State& state, Term term) {
    const SearchSample& sample = SearchText(MiBArg(state));
    const std::string_view wanted =
        term == Term::kCyrillic ? "\xEE\xF8\xE8\xE1\xEA\xE0" : "checksum mismatch";  // ошибка
    const std::int64_t expected = term == Term::kCyrillic ? sample.cyrillicAt : sample.latinAt;

    std::int64_t found = -1;
    for (auto _ : state) {
        found = journal::FindIgnoringCase(sample.text, wanted, 0);
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sample.text.size()));

    if (found != expected) {
        Fail(state, "the term was found elsewhere than where it was planted");
    }
}
BENCHMARK_CAPTURE(BM_FindIgnoringCase, cyrillic, Term::kCyrillic)
    ->ArgName("mb")
    ->Arg(kSmallMiB)
    ->Arg(kLargeMiB)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_FindIgnoringCase, latin, Term::kLatin)
    ->ArgName("mb")
    ->Arg(kSmallMiB)
    ->Arg(kLargeMiB)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return failed ? 1 : 0;
}
