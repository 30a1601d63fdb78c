#include <benchmark/benchmark.h>
#include <iconv.h>

#include <QString>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "RatioReporter.h"
#include "SampleJournal.h"
#include "journal/Cp1251.h"
#include "journal/Isa.h"
#include "journal/JournalDecoder.h"
#include "journal/JournalScan.h"
#include "journal/LineIndex.h"
#include "journal/MatchCount.h"
#include "journal/PieceLayouts.h"
#include "journal/RtfWriter.h"
#include "journal/TextSearch.h"
#include "journal/TextStore.h"
#include "support/JournalInMemory.h"
#include "support/PlainRtfWriter.h"
#include "support/StringSink.h"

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

const bench::SampleJournal& PlainJournal(std::size_t bytes) {
    static std::map<std::size_t, bench::SampleJournal> journals;
    auto it = journals.find(bytes);
    if (it == journals.end()) {
        it = journals.emplace(bytes, bench::MakePlainJournal(bytes, kSeed)).first;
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

using Decoder = std::size_t (*)(std::span<const std::uint8_t>, char*, const journal::DecodeReport&);

// One scan, into a buffer allocated and touched beforehand.
void TimeDecode(benchmark::State& state, Decoder decode) {
    const bench::SampleJournal& sample = Journal(MiBArg(state));
    // Zeroed up front, so the timed loop does not pay for first touches of the pages.
    std::vector<char> out(journal::DecodedCapacity(sample.bytes.size()));
    std::size_t reports = 0;
    const journal::DecodeReport report = [&reports](std::string_view) { ++reports; };

    std::size_t written = 0;
    for (auto _ : state) {
        reports = 0;
        written = decode(sample.bytes, out.data(), report);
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

// The decoder's vector runs alone, on one thread: what each of the scan's threads runs on its
// windows.
void BM_DecodeOneThread(benchmark::State& state) {
    TimeDecode(state, journal::DecodeJournal);
}
BENCHMARK(BM_DecodeOneThread)
    ->ArgName("mb")
    ->Arg(kSmallMiB)
    ->Arg(kLargeMiB)
    ->Unit(benchmark::kMillisecond);

// The scan the program runs on an open: segments decoded and indexed on every processor, the
// text kept, from bytes already in memory so that only the work is timed.
void BM_ScanJournal(benchmark::State& state) {
    const bench::SampleJournal& sample = Journal(MiBArg(state));
    const JournalInMemory bytes(std::string(sample.bytes.begin(), sample.bytes.end()));
    std::vector<char> kept(journal::DecodedCapacity(sample.bytes.size()));
    std::size_t reports = 0;
    const journal::DecodeReport report = [&reports](std::string_view) { ++reports; };

    journal::JournalScan scan;
    for (auto _ : state) {
        reports = 0;
        scan = journal::ScanJournal(bytes, sample.bytes.size(), kept.data(), report);
        benchmark::DoNotOptimize(scan.shown);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sample.bytes.size()));

    const std::string_view text(kept.data(), scan.shown);
    journal::LineIndex::Builder lines;
    lines.addText(sample.decoded);
    if (scan.status != journal::JournalScan::Status::Scanned) {
        Fail(state, "the scan read short");
    } else if (scan.lines.lineCount() != std::move(lines).finish().lineCount()) {
        Fail(state, "the scan's line index differs from one of the generated text");
    } else {
        CheckDecoded(state, sample, text, reports);
    }
}
BENCHMARK(BM_ScanJournal)
    ->ArgName("mb")
    ->Arg(kSmallMiB)
    ->Arg(kLargeMiB)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The byte-at-a-time rules on the same journal: what the vector runs gain over them.
void BM_DecodeJournalExact(benchmark::State& state) {
    TimeDecode(state, journal::DecodeJournalExact);
}
BENCHMARK(BM_DecodeJournalExact)
    ->ArgName("mb")
    ->Arg(kSmallMiB)
    ->Arg(kLargeMiB)
    ->Unit(benchmark::kMillisecond);

// The journal written as plain UTF-16LE text, which the decoder and a general converter turn into
// the same bytes, and copying those bytes as the bound on both.
enum class PlainDecoder { kJournal, kIconv, kMemcpy };

// glibc's converter, opened once; iconv() is called on the whole journal, as a program would.
class Iconv {
public:
    Iconv() : cd_(iconv_open("WINDOWS-1251", "UTF-16LE")) {}
    ~Iconv() {
        if (ok()) {
            iconv_close(cd_);
        }
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;

    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // The bytes written, or SIZE_MAX when a unit could not be converted.
    std::size_t Convert(const std::vector<std::uint8_t>& in, char* out, std::size_t capacity) {
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        char* from = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
        std::size_t fromLeft = in.size();
        char* to = out;
        std::size_t toLeft = capacity;
        if (iconv(cd_, &from, &fromLeft, &to, &toLeft) == static_cast<std::size_t>(-1) ||
            fromLeft != 0) {
            return SIZE_MAX;
        }
        return capacity - toLeft;
    }

private:
    iconv_t cd_;
};

void BM_DecodePlain(benchmark::State& state, PlainDecoder decoder) {
    const bench::SampleJournal& sample = PlainJournal(MiBArg(state));
    std::vector<char> out(
        std::max(journal::DecodedCapacity(sample.bytes.size()), sample.bytes.size()));
    std::size_t reports = 0;
    const journal::DecodeReport report = [&reports](std::string_view) { ++reports; };
    Iconv converter;
    if (decoder == PlainDecoder::kIconv && !converter.ok()) {
        Fail(state, "iconv cannot convert UTF-16LE to WINDOWS-1251 here");
        return;
    }

    std::size_t written = 0;
    for (auto _ : state) {
        switch (decoder) {
            case PlainDecoder::kJournal:
                reports = 0;
                written = journal::DecodeJournal(sample.bytes, out.data(), report);
                break;
            case PlainDecoder::kIconv:
                written = converter.Convert(sample.bytes, out.data(), out.size());
                break;
            case PlainDecoder::kMemcpy:
                std::memcpy(out.data(), sample.bytes.data(), sample.bytes.size());
                written = sample.bytes.size();
                break;
        }
        benchmark::DoNotOptimize(written);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sample.bytes.size()));

    if (decoder == PlainDecoder::kMemcpy) {
        if (std::memcmp(out.data(), sample.bytes.data(), sample.bytes.size()) != 0) {
            Fail(state, "the copy differs from the journal");
        }
    } else if (written > out.size()) {
        Fail(state, "the converter stopped on a unit");
    } else {
        CheckDecoded(state, sample, std::string_view(out.data(), written), reports);
    }
}
BENCHMARK_CAPTURE(BM_DecodePlain, journal, PlainDecoder::kJournal)
    ->ArgName("mb")
    ->Arg(kSmallMiB)
    ->Arg(kLargeMiB)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodePlain, iconv, PlainDecoder::kIconv)
    ->ArgName("mb")
    ->Arg(kSmallMiB)
    ->Arg(kLargeMiB)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DecodePlain, memcpy, PlainDecoder::kMemcpy)
    ->ArgName("mb")
    ->Arg(kSmallMiB)
    ->Arg(kLargeMiB)
    ->Unit(benchmark::kMillisecond);

// The RTF document of the plain journal's text, as Save and the converter write it, beside
// iconv's conversion of the same journal (BM_DecodePlain/iconv) and the plainest writer, a byte
// at a time. The sink keeps only a count: what a file costs is not the writer's.
enum class RtfWriter { kProgram, kByteAtATime };

class CountingSink : public journal::ByteSink {
public:
    bool write(std::string_view bytes) override {
        written += bytes.size();
        return true;
    }
    std::size_t written = 0;
};

void BM_WriteRtf(benchmark::State& state, RtfWriter writer) {
    const bench::SampleJournal& sample = PlainJournal(MiBArg(state));
    std::size_t written = 0;
    for (auto _ : state) {
        if (writer == RtfWriter::kProgram) {
            CountingSink sink;
            if (!journal::WriteRtf(sample.decoded, sink)) {
                Fail(state, "the writer reported a failure");
            }
            written = sink.written;
        } else {
            written = PlainRtf(sample.decoded).size();
        }
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sample.bytes.size()));
    state.counters["rtf_mb"] = static_cast<double>(written) / static_cast<double>(kMiB);
    if (writer == RtfWriter::kProgram) {
        StringSink document;
        if (!journal::WriteRtf(sample.decoded, document) ||
            document.bytes() != PlainRtf(sample.decoded)) {
            Fail(state, "the document is not the one written a byte at a time");
        }
    }
}
BENCHMARK_CAPTURE(BM_WriteRtf, program, RtfWriter::kProgram)
    ->ArgName("mb")
    ->Arg(kSmallMiB)
    ->Arg(kLargeMiB)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_WriteRtf, byte_at_a_time, RtfWriter::kByteAtATime)
    ->ArgName("mb")
    ->Arg(kSmallMiB)
    ->Arg(kLargeMiB)
    ->Unit(benchmark::kMillisecond);

// Each vector form on its own, registered in main for the forms this machine runs.
void BM_DecodeJournalIsa(benchmark::State& state, journal::Isa isa, bool plain) {
    const bench::SampleJournal& sample =
        plain ? PlainJournal(MiBArg(state)) : Journal(MiBArg(state));
    std::vector<char> out(journal::DecodedCapacity(sample.bytes.size()));
    std::size_t reports = 0;
    const journal::DecodeReport report = [&reports](std::string_view) { ++reports; };

    journal::DecodedSize size;
    for (auto _ : state) {
        reports = 0;
        size = journal::DecodeJournalShown(isa, sample.bytes, out.data(), report);
        benchmark::DoNotOptimize(size);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sample.bytes.size()));
    if (size.shown != size.written) {
        Fail(state, "a zero was found in text that has none");
    } else {
        CheckDecoded(state, sample, std::string_view(out.data(), size.written), reports);
    }
}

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

// The same search through a reader of the text kept in memory, as the window's search makes it:
// in pieces of `pieces` blocks of 64 KiB on `threads` threads (0 for every processor). The size
// comes last, as the smoke test picks its runs by it.
void BM_FindThroughReader(benchmark::State& state) {
    const SearchSample& sample = SearchText(static_cast<std::size_t>(state.range(2)) * kMiB);
    static std::map<std::size_t, std::shared_ptr<const journal::TextStore>> stores;
    auto& store = stores[sample.text.size()];
    if (!store) {
        store = std::make_shared<journal::TextInMemory>(
            std::shared_ptr<const char>(sample.text.data(), [](const char*) {}),
            sample.text.size());
    }
    const journal::SearchLayout layout{.pieceBlocks = static_cast<std::size_t>(state.range(0)),
                                       .threads = static_cast<unsigned>(state.range(1))};
    journal::TextReader reader(store);
    std::int64_t found = -1;
    for (auto _ : state) {
        found = journal::FindIgnoringCase(reader, "\xEE\xF8\xE8\xE1\xEA\xE0", 0, {}, layout);
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sample.text.size()));

    if (found != sample.cyrillicAt) {
        Fail(state, "the term was found elsewhere than where it was planted");
    }
}
BENCHMARK(BM_FindThroughReader)
    ->ArgNames({"pieces", "threads", "mb"})
    ->ArgsProduct({{8, 64}, {1, 0}, {kSmallMiB, kLargeMiB}})
    ->Unit(benchmark::kMillisecond);

// Counting a common word, as the window's count makes it, through a reader of the text kept in
// memory: on `threads` threads, 1 or 0 for every processor. The size comes last, as the smoke
// test picks its runs by it.
void BM_CountIgnoringCase(benchmark::State& state) {
    const SearchSample& sample = SearchText(static_cast<std::size_t>(state.range(1)) * kMiB);
    constexpr std::string_view kWord = "in";
    struct Counted {
        std::shared_ptr<const journal::TextStore> store;
        std::uint64_t matches = 0;
    };
    static std::map<std::size_t, Counted> counted;
    Counted& text = counted[sample.text.size()];
    if (!text.store) {
        text.store = std::make_shared<journal::TextInMemory>(
            std::shared_ptr<const char>(sample.text.data(), [](const char*) {}),
            sample.text.size());
        text.matches = journal_test::PlainCount(sample.text, kWord).total;
    }
    const journal::SearchLayout layout{.threads = static_cast<unsigned>(state.range(0))};
    journal::TextReader reader(text.store);
    journal::MatchCount count;
    for (auto _ : state) {
        count = journal::CountIgnoringCase(reader, kWord, sample.text.size() / 2, {}, layout);
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sample.text.size()));
    state.counters["matches"] = static_cast<double>(count.total);

    if (!count.complete || count.total != text.matches) {
        Fail(state, "the count differs from a plain count over the whole text");
    } else if (count.before == 0 || count.before >= count.total) {
        Fail(state, "the matches before the middle are not some of them");
    }
}
BENCHMARK(BM_CountIgnoringCase)
    ->ArgNames({"threads", "mb"})
    ->ArgsProduct({{1, 0}, {kSmallMiB, kLargeMiB}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Qt's case-blind search on the same text, converted to UTF-16 once, outside the timing.
void BM_QStringIndexOf(benchmark::State& state, Term term) {
    const SearchSample& sample = SearchText(MiBArg(state));
    const std::string_view wanted =
        term == Term::kCyrillic ? "\xEE\xF8\xE8\xE1\xEA\xE0" : "checksum mismatch";
    const std::int64_t expected = term == Term::kCyrillic ? sample.cyrillicAt : sample.latinAt;
    const auto toQString = [](std::string_view cp1251) {
        QString converted(static_cast<qsizetype>(cp1251.size()), Qt::Uninitialized);
        QChar* to = converted.data();
        for (const char c : cp1251) {
            *to++ = QChar(journal::Cp1251ToUnicode(static_cast<std::uint8_t>(c)));
        }
        return converted;
    };
    const QString text = toQString(sample.text);
    const QString wantedText = toQString(wanted);

    qsizetype found = -1;
    for (auto _ : state) {
        found = text.indexOf(wantedText, 0, Qt::CaseInsensitive);
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sample.text.size()));

    if (found != expected) {
        Fail(state, "QString found the term elsewhere than where it was planted");
    }
}
BENCHMARK_CAPTURE(BM_QStringIndexOf, cyrillic, Term::kCyrillic)
    ->ArgName("mb")
    ->Arg(kSmallMiB)
    ->Arg(kLargeMiB)
    ->Unit(benchmark::kMillisecond);

void BM_FindIgnoringCaseIsa(benchmark::State& state, journal::Isa isa) {
    const SearchSample& sample = SearchText(MiBArg(state));
    std::int64_t found = -1;
    for (auto _ : state) {
        found = journal::FindIgnoringCase(isa, sample.text, "\xEE\xF8\xE8\xE1\xEA\xE0", 0);
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sample.text.size()));
    if (found != sample.cyrillicAt) {
        Fail(state, "the term was found elsewhere than where it was planted");
    }
}

void RegisterIsaBenchmarks() {
    for (const journal::Isa isa : journal::RunnableIsas()) {
        const std::string name = journal::IsaName(isa);
        for (const bool plain : {false, true}) {
            benchmark::RegisterBenchmark(
                ("BM_DecodeJournalIsa/" + name + (plain ? "_plain" : "")).c_str(),
                BM_DecodeJournalIsa, isa, plain)
                ->ArgName("mb")
                ->Arg(kSmallMiB)
                ->Arg(kLargeMiB)
                ->Unit(benchmark::kMillisecond);
        }
        benchmark::RegisterBenchmark(("BM_FindIgnoringCaseIsa/" + name + "_cyrillic").c_str(),
                                     BM_FindIgnoringCaseIsa, isa)
            ->ArgName("mb")
            ->Arg(kSmallMiB)
            ->Arg(kLargeMiB)
            ->Unit(benchmark::kMillisecond);
    }
}

// The text the line index is measured on: the sample's short log lines, about 80 bytes each.
// The large size is a gibibyte, where a byte a line more or less is felt.
constexpr std::int64_t kIndexMiB = 1024;

const std::string& LineText(std::size_t bytes) {
    static std::map<std::size_t, std::string> texts;
    auto it = texts.find(bytes);
    if (it == texts.end()) {
        it = texts.emplace(bytes, bench::MakeSampleText(bytes, kSeed)).first;
    }
    return it->second;
}

// The index as it was before blocks: a full eight-byte start for every line, counted first so
// that the vector takes exactly its size.
struct FlatLineIndex {
    std::vector<std::uint64_t> starts;

    static FlatLineIndex Build(std::string_view text) {
        std::size_t breaks = 0;
        for (std::size_t pos = journal::FindLineBreak(text, 0); pos < text.size();
             pos = journal::FindLineBreak(text, pos)) {
            pos += journal::LineBreakLength(text, pos);
            ++breaks;
        }
        FlatLineIndex index;
        index.starts.reserve(breaks + 1);
        index.starts.push_back(0);
        for (std::size_t pos = journal::FindLineBreak(text, 0); pos < text.size();
             pos = journal::FindLineBreak(text, pos)) {
            pos += journal::LineBreakLength(text, pos);
            index.starts.push_back(pos);
        }
        return index;
    }
    std::size_t lineCount() const { return starts.size(); }
    std::uint64_t lineStart(std::size_t line) const { return starts[line]; }
    std::size_t lineOf(std::uint64_t pos) const {
        return static_cast<std::size_t>(std::upper_bound(starts.begin(), starts.end(), pos) -
                                        starts.begin()) -
               1;
    }
    std::size_t memoryBytes() const { return starts.capacity() * sizeof(std::uint64_t); }
};

enum class Layout { kBlocks, kFlat };

// Both layouts of one text, built once and compared line by line, for the look-up benchmarks.
struct IndexedText {
    journal::LineIndex blocks;
    FlatLineIndex flat;
    bool same = true;
};

const IndexedText& Indexed(std::size_t bytes) {
    static std::map<std::size_t, IndexedText> indexed;
    auto it = indexed.find(bytes);
    if (it == indexed.end()) {
        IndexedText both;
        both.blocks = journal::LineIndex::Build(LineText(bytes));
        both.flat = FlatLineIndex::Build(LineText(bytes));
        both.same = both.blocks.lineCount() == both.flat.lineCount();
        for (std::size_t line = 0; both.same && line < both.flat.lineCount(); ++line) {
            both.same = both.blocks.lineStart(line) == both.flat.lineStart(line);
        }
        it = indexed.emplace(bytes, std::move(both)).first;
    }
    return it->second;
}

// Indexing the whole text, and the bytes a line the index keeps.
template <typename Index>
void TimeLineIndexBuild(benchmark::State& state, double maxBytesPerLine) {
    const std::string& text = LineText(MiBArg(state));
    Index index;
    for (auto _ : state) {
        index = Index();  // Frees the last index: each build starts without it.
        index = Index::Build(text);
        benchmark::DoNotOptimize(index);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    const double bytesPerLine =
        static_cast<double>(index.memoryBytes()) / static_cast<double>(index.lineCount());
    state.counters["bytes_per_line"] = bytesPerLine;
    state.counters["lines"] = static_cast<double>(index.lineCount());

    const auto breaks = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    if (index.lineCount() != breaks + 1) {
        Fail(state, "the index has a line count other than the text's");
    } else if (!Indexed(MiBArg(state)).same) {
        Fail(state, "the two layouts give different line starts");
    } else if (bytesPerLine > maxBytesPerLine) {
        Fail(state, "the index takes more bytes a line than it should");
    }
}

void BM_LineIndexBuild(benchmark::State& state, Layout layout) {
    if (layout == Layout::kBlocks) {
        // A byte a line, a twelve-byte head a block of 128 and the last chunk's slack.
        TimeLineIndexBuild<journal::LineIndex>(state, 1.1);
    } else {
        TimeLineIndexBuild<FlatLineIndex>(state, 8.0);
    }
}
BENCHMARK_CAPTURE(BM_LineIndexBuild, blocks, Layout::kBlocks)
    ->ArgName("mb")
    ->Arg(kSmallMiB)
    ->Arg(kIndexMiB)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_LineIndexBuild, flat, Layout::kFlat)
    ->ArgName("mb")
    ->Arg(kSmallMiB)
    ->Arg(kIndexMiB)
    ->Unit(benchmark::kMillisecond);

enum class LookUp { kLineOf, kLineStart };

// Look-ups at random positions or lines, as scrolling and clicking about a big text make them;
// the answers are summed and the sum checked against the flat layout's.
void BM_LineLookUp(benchmark::State& state, Layout layout, LookUp lookUp) {
    const std::string& text = LineText(MiBArg(state));
    const IndexedText& indexed = Indexed(MiBArg(state));
    std::mt19937_64 random(kSeed);
    std::vector<std::uint64_t> where(std::size_t{1} << 16);
    for (std::uint64_t& at : where) {
        at = lookUp == LookUp::kLineOf ? random() % (text.size() + 1)
                                       : random() % indexed.flat.lineCount();
    }
    const auto sum = [&](const auto& index) {
        std::uint64_t total = 0;
        for (const std::uint64_t at : where) {
            total += lookUp == LookUp::kLineOf ? index.lineOf(at)
                                               : index.lineStart(static_cast<std::size_t>(at));
        }
        return total;
    };

    std::uint64_t total = 0;
    for (auto _ : state) {
        total = layout == Layout::kBlocks ? sum(indexed.blocks) : sum(indexed.flat);
        benchmark::DoNotOptimize(total);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(where.size()));
    if (!indexed.same || total != sum(indexed.flat)) {
        Fail(state, "the look-ups give other lines than the flat index");
    }
}
BENCHMARK_CAPTURE(BM_LineLookUp, lineOf_blocks, Layout::kBlocks, LookUp::kLineOf)
    ->ArgName("mb")
    ->Arg(kSmallMiB)
    ->Arg(kIndexMiB);
BENCHMARK_CAPTURE(BM_LineLookUp, lineOf_flat, Layout::kFlat, LookUp::kLineOf)
    ->ArgName("mb")
    ->Arg(kSmallMiB)
    ->Arg(kIndexMiB);
BENCHMARK_CAPTURE(BM_LineLookUp, lineStart_blocks, Layout::kBlocks, LookUp::kLineStart)
    ->ArgName("mb")
    ->Arg(kSmallMiB)
    ->Arg(kIndexMiB);
BENCHMARK_CAPTURE(BM_LineLookUp, lineStart_flat, Layout::kFlat, LookUp::kLineStart)
    ->ArgName("mb")
    ->Arg(kSmallMiB)
    ->Arg(kIndexMiB);

// The pairs each run ends with the ratio of.
std::vector<bench::RatioReporter::Pair> RatioPairs() {
    static constexpr std::pair<const char*, const char*> kPairs[] = {
        {"BM_DecodePlain/journal", "BM_DecodePlain/iconv"},
        {"BM_DecodePlain/journal", "BM_DecodePlain/memcpy"},
        {"BM_DecodeOneThread", "BM_DecodeJournalExact"},
        {"BM_FindIgnoringCase/cyrillic", "BM_QStringIndexOf/cyrillic"},
        {"BM_WriteRtf/program", "BM_DecodePlain/iconv"},
        {"BM_WriteRtf/program", "BM_WriteRtf/byte_at_a_time"},
    };
    std::vector<bench::RatioReporter::Pair> pairs;
    static constexpr std::pair<const char*, const char*> kIndexPairs[] = {
        {"BM_LineIndexBuild/blocks", "BM_LineIndexBuild/flat"},
        {"BM_LineLookUp/lineOf_blocks", "BM_LineLookUp/lineOf_flat"},
        {"BM_LineLookUp/lineStart_blocks", "BM_LineLookUp/lineStart_flat"},
    };
    for (const std::int64_t mib : {kSmallMiB, kLargeMiB}) {
        const std::string size = "/mb:" + std::to_string(mib);
        for (const auto& [ours, theirs] : kPairs) {
            pairs.push_back({ours + size, theirs + size});
        }
        pairs.push_back({"BM_ScanJournal" + size + "/real_time", "BM_DecodeOneThread" + size});
        pairs.push_back({"BM_CountIgnoringCase/threads:0" + size + "/real_time",
                         "BM_CountIgnoringCase/threads:1" + size + "/real_time"});
    }
    for (const std::int64_t mib : {kSmallMiB, kIndexMiB}) {
        const std::string size = "/mb:" + std::to_string(mib);
        for (const auto& [ours, theirs] : kIndexPairs) {
            pairs.push_back({ours + size, theirs + size});
        }
    }
    return pairs;
}

}  // namespace

int main(int argc, char** argv) {
    RegisterIsaBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    bench::RatioReporter reporter(RatioPairs());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return failed ? 1 : 0;
}
