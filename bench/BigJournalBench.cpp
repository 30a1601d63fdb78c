// Journals of gigabytes: their open in each kind of text, against reading the same file with
// read() as cat does; the memory an open takes; a search through a text decoded on demand; the
// window's search of a term at the end, warm and cold, against cat and against `grep -ci` over
// the decoded text (written once beside the journal), with its stalls and memory; Esc in the
// middle of a search to the next answer; a screen painted after a jump to a random place; a
// paste of the whole text decoded on demand, with the window's stalls meanwhile; and a journal
// appended to while shown with the caret at its end: how soon each write shows, the
// window's stalls, and the memory the growth takes.
//
// The journals are written once into $QUILLMERE_BENCH_DIR (/tmp/quillmere-big-journals when
// unset) and reused while the size written down beside each is still its size. They hold no
// letter the code page lacks, so that an open runs through without a report. Warm runs read a
// journal from the page cache; cold ones drop it from there first, which drops clean pages only:
// a journal is flushed to disk when it is written. Cold means out of this system's page cache
// only: a virtual machine's host may still hold the journal, the same for every cold run.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QApplication>
#include <QChildEvent>
#include <QClipboard>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QString>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "BenchDesktop.h"
#include "MaxStall.h"
#include "RatioReporter.h"
#include "SampleJournal.h"
#include "journal/Cp1251.h"
#include "journal/JournalDecoder.h"
#include "journal/JournalText.h"
#include "journal/RtfWriter.h"
#include "journal/TextOnDemand.h"
#include "journal/TextSearch.h"
#include "journal/TextStore.h"
#include "support/Utf8Oracle.h"
#include "ui/JournalFollower.h"
#include "ui/JournalLoader.h"
#include "ui/MatchStatus.h"
#include "ui/RtfFileSaver.h"
#include "ui/TForm1.h"
#include "viewer/JournalViewer.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::BenchDesktop;
using bench::PaintCounter;
using Keeping = ui::JournalLoader::Keeping;
using Outcome = ui::JournalLoader::Outcome;

constexpr std::uint64_t kSeed = 1;
constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = kKiB * kKiB;

// Sizes in MiB. The small one is the ctest smoke run's.
constexpr std::int64_t kSmallMiB = 4;
constexpr std::array<std::int64_t, 2> kBigMiB = {1024, 5120};

constexpr std::size_t kCatBufferBytes = 128 * kKiB;
// How long the journal grows in a run of the follow benchmark, in ms.
constexpr std::int64_t kFollowMs = 3000;
// Jumps a run of the paint benchmark makes.
constexpr std::int64_t kJumps = 20;
// Pastes a run of the paste benchmark makes.
constexpr std::int64_t kPastes = 5;

// The journal's last line holds the term in capitals; the search asks for it in small letters.
constexpr std::string_view kLastLineHead = "23:59:59.999 ERROR ";
constexpr std::string_view kPlantedTerm = "\xCE\xD8\xC8\xC1\xCA\xC0";  // ОШИБКА
constexpr std::string_view kLastLineTail = ": CHECKSUM MISMATCH\r\n";
constexpr std::string_view kSearchedTerm = "\xEE\xF8\xE8\xE1\xEA\xE0";  // ошибка

// The library exits with 0 even when a benchmark reports an error; main turns one into a
// failure, so the ctest smoke run catches a wrong answer.
bool failed = false;

void Fail(benchmark::State& state, const std::string& message) {
    failed = true;
    state.SkipWithError(message.c_str());
}

double Seconds(Clock::duration elapsed) {
    return std::chrono::duration<double>(elapsed).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Where the jumps go; printed at the start, and taken from QUILLMERE_BENCH_SEED when set, so
// that a run that failed can be repeated.
std::uint64_t JumpSeed() {
    static const std::uint64_t seed = [] {
        if (const char* given = std::getenv("QUILLMERE_BENCH_SEED");
            given != nullptr && *given != '\0') {
            return static_cast<std::uint64_t>(std::strtoull(given, nullptr, 10));
        }
        std::random_device device;
        return std::uint64_t{device()} << 32 ^ device();
    }();
    return seed;
}

// --- The journals ------------------------------------------------------------------------

// A hash of a text that gives the same fed a stretch at a time as all at once, eight bytes a
// step, so that gigabytes are checked in a moment.
class TextHash {
public:
    void add(std::string_view text) {
        std::size_t i = 0;
        while (pending_ != 0 && i < text.size()) {
            word_[pending_++] = text[i++];
            if (pending_ == word_.size()) {
                mix(Load(word_.data()));
                pending_ = 0;
            }
        }
        for (; i + word_.size() <= text.size(); i += word_.size()) {
            mix(Load(text.data() + i));
        }
        for (; i < text.size(); ++i) {
            word_[pending_++] = text[i];
        }
        length_ += text.size();
    }

    std::uint64_t value() const {
        TextHash last = *this;
        std::fill(last.word_.begin() + static_cast<std::ptrdiff_t>(pending_), last.word_.end(),
                  '\0');
        last.mix(Load(last.word_.data()));
        last.mix(length_);
        return last.hash_;
    }

private:
    static std::uint64_t Load(const char* bytes) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes, sizeof word);
        return word;
    }
    void mix(std::uint64_t word) {
        hash_ = (hash_ ^ word) * 0x9E3779B97F4A7C15u;
        hash_ ^= hash_ >> 29;
    }

    std::array<char, 8> word_{};
    std::size_t pending_ = 0;
    std::uint64_t length_ = 0;
    std::uint64_t hash_ = 0xCBF29CE484222325u;
};

// A journal on disk and what its open must give.
struct BigJournal {
    std::string path;
    std::uint64_t fileBytes = 0;
    std::uint64_t textBytes = 0;
    // The line index's count: the text's line breaks and one.
    std::uint64_t lines = 0;
    std::uint64_t textHash = 0;
    // Where the planted term starts in the text.
    std::uint64_t termAt = 0;
};

// Raised whenever the journals written change, so that older ones are written again.
constexpr std::uint64_t kJournalFormat = 1;

std::string Folder() {
    const char* folder = std::getenv("QUILLMERE_BENCH_DIR");
    return folder != nullptr && *folder != '\0' ? folder : "/tmp/quillmere-big-journals";
}

std::string FactsPath(const std::string& journalPath) {
    return journalPath + ".facts";
}

// The journal at `path` as written down beside it, when it is there with the size written.
std::optional<BigJournal> WrittenJournal(const std::string& path, std::uint64_t minBytes) {
    std::ifstream in(FactsPath(path));
    std::map<std::string, std::uint64_t> facts;
    std::string key;
    std::uint64_t value = 0;
    while (in >> key >> value) {
        facts[key] = value;
    }
    struct stat file {};
    if (facts["format"] != kJournalFormat || facts["seed"] != kSeed ||
        facts["min_bytes"] != minBytes || ::stat(path.c_str(), &file) != 0 ||
        static_cast<std::uint64_t>(file.st_size) != facts["file_bytes"] ||
        facts["file_bytes"] == 0) {
        return std::nullopt;
    }
    BigJournal journal;
    journal.path = path;
    journal.fileBytes = facts["file_bytes"];
    journal.textBytes = facts["text_bytes"];
    journal.lines = facts["lines"];
    journal.textHash = facts["text_hash"];
    journal.termAt = facts["term_at"];
    return journal;
}

bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return true;
}

// The journal's units for Windows-1251 text of ASCII and the Cyrillic letters А to я.
std::vector<std::uint8_t> UnitsOf(std::string_view text) {
    std::vector<std::uint8_t> units;
    for (const char c : text) {
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte < 0x80) {
            units.push_back(byte);
            units.push_back(0x00);
        } else {
            units.push_back(static_cast<std::uint8_t>(byte - 0xB0));
            units.push_back(0x04);
        }
    }
    return units;
}

// Writes the plain sample journal of at least `minBytes` bytes and the term's line to `path`,
// then what its open must give beside it. Written under another name and renamed, so that a
// journal cut short by an interrupted run is never taken for a whole one.
std::optional<BigJournal> WriteJournal(const std::string& path, std::uint64_t minBytes) {
    std::fprintf(stderr, "writing %s\n", path.c_str());
    const std::string part = path + ".part" + std::to_string(::getpid());
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return std::nullopt;
    }
    BigJournal journal;
    journal.path = path;
    TextHash hash;
    bool written = true;
    const bench::SampleJournal totals =
        bench::StreamPlainJournal(minBytes, kSeed, [&](const bench::SampleJournal& stretch) {
            written = written && WriteAll(fd, stretch.bytes);
            hash.add(stretch.decoded);
            journal.fileBytes += stretch.bytes.size();
            journal.textBytes += stretch.decoded.size();
        });
    // Last, so that a search from the start goes through the whole text to find the term.
    const std::string lastLine =
        std::string(kLastLineHead) + std::string(kPlantedTerm) + std::string(kLastLineTail);
    const std::vector<std::uint8_t> lastUnits = UnitsOf(lastLine);
    written = written && WriteAll(fd, lastUnits);
    hash.add(lastLine);
    journal.termAt = journal.textBytes + kLastLineHead.size();
    journal.fileBytes += lastUnits.size();
    journal.textBytes += lastLine.size();
    journal.lines = totals.lines + 2;
    journal.textHash = hash.value();
    // Clean pages, so that the cold runs can drop them from the page cache.
    written = written && ::fdatasync(fd) == 0;
    written = ::close(fd) == 0 && written;

    const std::string factsPart = FactsPath(part);
    {
        std::ofstream facts(factsPart, std::ios::trunc);
        facts << "format " << kJournalFormat << "\nseed " << kSeed << "\nmin_bytes " << minBytes
              << "\nfile_bytes " << journal.fileBytes << "\ntext_bytes " << journal.textBytes
              << "\nlines " << journal.lines << "\ntext_hash " << journal.textHash << "\nterm_at "
              << journal.termAt << "\n";
        written = written && facts.flush().good();
    }
    if (!written || totals.unmapped != 0 || std::rename(part.c_str(), path.c_str()) != 0 ||
        std::rename(factsPart.c_str(), FactsPath(path).c_str()) != 0) {
        std::remove(part.c_str());
        std::remove(factsPart.c_str());
        return std::nullopt;
    }
    return journal;
}

// The journal of at least `mib` MiB, written the first time it is asked for unless a run before
// left it; nothing when it cannot be written.
const BigJournal* Journal(std::int64_t mib) {
    static std::map<std::int64_t, std::optional<BigJournal>> journals;
    auto it = journals.find(mib);
    if (it == journals.end()) {
        std::error_code error;
        std::filesystem::create_directories(Folder(), error);
        const std::string path = Folder() + "/plain-" + std::to_string(mib) + "mib.dat";
        const auto minBytes = static_cast<std::uint64_t>(mib) * kMiB;
        std::optional<BigJournal> journal = WrittenJournal(path, minBytes);
        if (!journal) {
            journal = WriteJournal(path, minBytes);
        }
        it = journals.emplace(mib, std::move(journal)).first;
    }
    return it->second ? &*it->second : nullptr;
}

// The journal of the benchmark's size, or nothing when it cannot be written, which fails the
// benchmark.
const BigJournal* JournalOf(benchmark::State& state) {
    const BigJournal* journal = Journal(state.range(0));
    if (journal == nullptr) {
        Fail(state, "cannot write the journal");
    }
    return journal;
}

// --- The page cache ----------------------------------------------------------------------

// The share of the open file's pages in the page cache, from 0 to 1; -1 when it cannot be told.
double CachedShare(int fd, std::uint64_t size) {
    void* view = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (view == MAP_FAILED) {
        return -1;
    }
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((size + page - 1) / page);
    const int asked = ::mincore(view, size, resident.data());
    ::munmap(view, size);
    if (asked != 0) {
        return -1;
    }
    const auto cached =
        std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; });
    return static_cast<double>(cached) / static_cast<double>(resident.size());
}

// Reads the file through with read() into `buffer`, as cat does; the bytes read.
std::uint64_t Cat(const std::string& path, std::vector<char>& buffer) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        total += static_cast<std::uint64_t>(got);
    }
    ::close(fd);
    return total;
}

enum class Temperature { kWarm, kCold };

const char* TemperatureName(Temperature temperature) {
    return temperature == Temperature::kWarm ? "warm" : "cold";
}

// Brings the file at `path` of `bytes` bytes, a journal or its decoded text, to `temperature`,
// outside the timing: warm, wholly in the page cache; cold, out of it. Fails the benchmark when the
// page cache does not do as asked.
bool Prepare(benchmark::State& state, const std::string& path, std::uint64_t bytes,
             Temperature temperature, std::vector<char>& buffer) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Fail(state, "cannot open " + path);
        return false;
    }
    double share = CachedShare(fd, bytes);
    bool ready = false;
    if (temperature == Temperature::kCold) {
        // Dirty pages would stay: flushed first, though the journal was flushed when written.
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        // Caches below this system's, such as a virtual machine host's, are out of reach from
        // here, and the first read fills them: the journal is read through once before the
        // first cold run, so that every cold run finds them alike.
        static std::set<std::string> readThrough;
        if (readThrough.insert(path).second) {
            const Clock::time_point start = Clock::now();
            const std::uint64_t read = Cat(path, buffer);
            std::fprintf(stderr, "%s read through before the cold runs: %.2f GB/s\n", path.c_str(),
                         static_cast<double>(read) / 1e9 / Seconds(Clock::now() - start));
            ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        }
        share = CachedShare(fd, bytes);
        ready = share >= 0 && share <= 0.01;
    } else if (share < 0.999) {
        Cat(path, buffer);
        share = CachedShare(fd, bytes);
        ready = share >= 0.99;
    } else {
        ready = true;
    }
    ::close(fd);
    if (!ready) {
        Fail(state, "the page cache holds " + std::to_string(share * 100) + "% of " + path + ", " +
                        (temperature == Temperature::kCold ? "not dropped" : "not all of it"));
    }
    return ready;
}

bool Prepare(benchmark::State& state, const BigJournal& journal, Temperature temperature,
             std::vector<char>& buffer) {
    return Prepare(state, journal.path, journal.fileBytes, temperature, buffer);
}

// --- Memory -------------------------------------------------------------------------------

struct Resident {
    std::int64_t rssKiB = -1;
    std::int64_t peakKiB = -1;
};

Resident ReadResident() {
    std::ifstream status("/proc/self/status");
    Resident resident;
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            resident.rssKiB = std::stoll(line.substr(6));
        } else if (line.rfind("VmHWM:", 0) == 0) {
            resident.peakKiB = std::stoll(line.substr(6));
        }
    }
    return resident;
}

// Makes the process's peak resident size its present one, the allocator's free memory given
// back first, so that the next peak is what came after. Nothing when the system cannot.
std::optional<Resident> ResetPeak() {
    ::malloc_trim(0);
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        if (!clear.flush()) {
            return std::nullopt;
        }
    }
    const Resident now = ReadResident();
    // Reading the status may have taken a page or two.
    if (now.rssKiB < 0 || now.peakKiB < 0 || now.peakKiB > now.rssKiB + 1024) {
        return std::nullopt;
    }
    return now;
}

// --- Opening ------------------------------------------------------------------------------

enum class Kind { kInMemory, kOnDemand, kWindow };

const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::kInMemory:
            return "in_memory";
        case Kind::kOnDemand:
            return "on_demand";
        case Kind::kWindow:
            return "window";
    }
    return "";
}

// Maps and decodes the journal as the window's opening does, keeping the text as asked;
// `reports` counts the letters it could not decode.
Outcome LoadJournal(const BigJournal& journal, Keeping keeping, journal::JournalText& text,
                    std::size_t& reports) {
    ui::JournalLoader loader;
    loader.setKeeping(keeping);
    const journal::DecodeReport report = [&reports](std::string_view) { ++reports; };
    Outcome outcome = loader.map(QFile::decodeName(journal.path.c_str()));
    if (outcome == Outcome::Ready) {
        outcome = loader.decode(report, text);
    }
    loader.release();
    return outcome;
}

std::string MessageOf(Outcome outcome) {
    return ui::JournalLoader::MessageFor(outcome).toStdString();
}

// The hash of an opened text, read through once more; nothing when it cannot be read.
std::optional<std::uint64_t> HashOfText(const journal::JournalText& text) {
    TextHash hash;
    if (const auto whole = text.whole()) {
        hash.add(*whole);
        return hash.value();
    }
    journal::TextReader reader(text.store);
    const journal::TextStore& store = *text.store;
    constexpr std::size_t kBlocksAtOnce = 64;
    std::string stretch;
    for (std::size_t block = 0; block < store.blockCount(); block += kBlocksAtOnce) {
        stretch.clear();
        if (!reader.readBlocks(block, std::min(kBlocksAtOnce, store.blockCount() - block),
                               stretch)) {
            return std::nullopt;
        }
        hash.add(stretch);
    }
    return hash.value();
}

// What is wrong with an opened text, or nothing: its size and lines, and its whole content when
// `content`, read through once more.
std::optional<std::string> TextWrong(const journal::JournalText& text, const BigJournal& journal,
                                     bool content) {
    if (text.size != journal.textBytes) {
        return "the text has " + std::to_string(text.size) + " bytes, not " +
               std::to_string(journal.textBytes);
    }
    if (text.lines().lineCount() != journal.lines) {
        return "the text has " + std::to_string(text.lines().lineCount()) + " lines, not " +
               std::to_string(journal.lines);
    }
    if (!content) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> hash = HashOfText(text);
    if (!hash) {
        return "the text could not be read again";
    }
    if (*hash != journal.textHash) {
        return "the text differs from the journal's";
    }
    return std::nullopt;
}

// Open decodes on its own thread: waits, serving the window's events, until it has ended. The
// overload without a time limit, for the one with a limit drops WaitForMoreEvents and spins,
// taking a processor from the decoding thread; the end of the open is an event that wakes it.
void WaitForOpen(TForm1& form) {
    while (form.IsOpening()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// `cat` of the journal: its bytes read once through a 128 KiB buffer, for the opens' ratios.
void BM_Cat(benchmark::State& state, Temperature temperature) {
    const BigJournal* journal = JournalOf(state);
    if (journal == nullptr) {
        return;
    }
    std::vector<char> buffer(kCatBufferBytes);
    for (auto _ : state) {
        if (!Prepare(state, *journal, temperature, buffer)) {
            return;
        }
        const Clock::time_point start = Clock::now();
        const std::uint64_t total = Cat(journal->path, buffer);
        const double seconds = Seconds(Clock::now() - start);
        state.SetIterationTime(seconds);
        state.counters["GBps"] = static_cast<double>(journal->fileBytes) / 1e9 / seconds;
        if (total != journal->fileBytes) {
            Fail(state, "read " + std::to_string(total) + " bytes of " +
                            std::to_string(journal->fileBytes));
            return;
        }
    }
}

// The open of a journal: for the loader's kinds its map and decode, for the window the accepted
// dialog to the first screen painted, the window keeping the text as memory allows. The peak
// resident size the open reached above where it started, and the size it holds after (the
// text, its index), are counted as shares of the journal's size.
void BM_Open(benchmark::State& state, Kind kind, Temperature temperature) {
    const BigJournal* journal = JournalOf(state);
    if (journal == nullptr) {
        return;
    }
    // The whole text is read through again once for each benchmark, not at every run.
    static std::set<std::tuple<Kind, Temperature, std::int64_t>> checked;
    std::vector<char> buffer(kCatBufferBytes);
    const auto fileBytes = static_cast<double>(journal->fileBytes);
    for (auto _ : state) {
        BenchDesktop desktop;
        std::unique_ptr<TForm1> form;
        PaintCounter counter;
        if (kind == Kind::kWindow) {
            form = std::make_unique<TForm1>(desktop);
            form->show();
            QCoreApplication::processEvents();
            form->RE1->viewport()->installEventFilter(&counter);
        }
        journal::JournalText text;
        std::size_t reports = 0;
        Outcome outcome = Outcome::Ready;
        if (!Prepare(state, *journal, temperature, buffer)) {
            return;
        }
        const std::optional<Resident> before = ResetPeak();
        if (!before) {
            Fail(state, "cannot reset the peak resident size through /proc/self/clear_refs");
            return;
        }

        const Clock::time_point start = Clock::now();
        if (kind == Kind::kWindow) {
            desktop.fileAnswers.push_back(QFile::decodeName(journal->path.c_str()));
            form->btnOpenClick();
            WaitForOpen(*form);
            form->RE1->viewport()->repaint();
        } else {
            outcome = LoadJournal(*journal,
                                  kind == Kind::kInMemory ? Keeping::InMemory : Keeping::OnDemand,
                                  text, reports);
        }
        const double seconds = Seconds(Clock::now() - start);
        const Resident after = ReadResident();
        state.SetIterationTime(seconds);

        if (kind == Kind::kWindow) {
            if (desktop.messages.isEmpty() || desktop.messages.back() != "Finished") {
                Fail(state, "the open did not end with \"Finished\": " +
                                desktop.messages.join(" | ").toStdString());
                return;
            }
            if (counter.paints == 0) {
                Fail(state, "the viewer was not painted");
                return;
            }
            reports = static_cast<std::size_t>(desktop.undecodable);
            text = form->RE1->journalText();
            form->RE1->viewport()->removeEventFilter(&counter);
        } else if (outcome != Outcome::Ready) {
            Fail(state, "the open failed: " + MessageOf(outcome));
            return;
        }
        const bool whole = text.whole().has_value();
        if ((kind == Kind::kInMemory && !whole) || (kind == Kind::kOnDemand && whole)) {
            Fail(state, "the text was not kept as asked");
            return;
        }
        if (reports != 0) {
            Fail(state, std::to_string(reports) + " letters reported in a journal that has none");
            return;
        }
        const bool content = checked.emplace(kind, temperature, state.range(0)).second;
        if (const auto wrong = TextWrong(text, *journal, content)) {
            Fail(state, *wrong);
            return;
        }

        const auto peakBytes = static_cast<double>((after.peakKiB - before->rssKiB) * 1024);
        const auto heldBytes = static_cast<double>((after.rssKiB - before->rssKiB) * 1024);
        // A text kept whole is resident all of it; one decoded on demand keeps its index and
        // what the scan reads with, which come to a few percent of the journal.
        if (whole && peakBytes < 0.99 * static_cast<double>(journal->textBytes)) {
            Fail(state, "the peak is below the text's own size: it is not measured");
            return;
        }
        if (!whole && peakBytes > fileBytes / 20 + 16.0 * kMiB) {
            Fail(state, "opened on demand, the peak took " +
                            std::to_string(peakBytes / fileBytes * 100) + "% of the journal");
            return;
        }
        state.counters["GBps"] = fileBytes / 1e9 / seconds;
        state.counters["peak/file"] = peakBytes / fileBytes;
        state.counters["held/file"] = heldBytes / fileBytes;
        state.counters["peak_MiB"] = peakBytes / kMiB;
        state.counters["kept_whole"] = whole ? 1 : 0;
    }
}

// One text kept open between the benchmarks that read it, so that each does not open the
// journal again: the last one asked for.
const journal::JournalText* OpenText(benchmark::State& state, const BigJournal& journal,
                                     Keeping keeping) {
    static std::optional<std::pair<std::pair<std::string, Keeping>, journal::JournalText>> kept;
    const std::pair<std::string, Keeping> key(journal.path, keeping);
    if (!kept || kept->first != key) {
        kept.reset();
        journal::JournalText text;
        std::size_t reports = 0;
        const Outcome outcome = LoadJournal(journal, keeping, text, reports);
        if (outcome != Outcome::Ready) {
            Fail(state, "the open failed: " + MessageOf(outcome));
            return nullptr;
        }
        if (text.whole().has_value() != (keeping == Keeping::InMemory)) {
            Fail(state, "the text was not kept as asked");
            return nullptr;
        }
        if (const auto wrong = TextWrong(text, journal, false)) {
            Fail(state, *wrong);
            return nullptr;
        }
        kept.emplace(key, std::move(text));
    }
    return &kept->second;
}

// A search from the start for the term planted in the last line, as the window's search makes
// it, with a reader of its own; GBps is the journal's size over the search's time.
void BM_SearchAtEnd(benchmark::State& state, Kind kind) {
    const BigJournal* journal = JournalOf(state);
    if (journal == nullptr) {
        return;
    }
    const journal::JournalText* text =
        OpenText(state, *journal, kind == Kind::kInMemory ? Keeping::InMemory : Keeping::OnDemand);
    if (text == nullptr) {
        return;
    }
    std::vector<char> buffer(kCatBufferBytes);
    for (auto _ : state) {
        if (!Prepare(state, *journal, Temperature::kWarm, buffer)) {
            return;
        }
        journal::TextReader reader(text->store);
        const Clock::time_point start = Clock::now();
        const std::int64_t found = journal::FindIgnoringCase(reader, kSearchedTerm, 0);
        const double seconds = Seconds(Clock::now() - start);
        state.SetIterationTime(seconds);
        state.counters["GBps"] = static_cast<double>(journal->fileBytes) / 1e9 / seconds;
        if (reader.failed()) {
            Fail(state, "the text could not be read again");
            return;
        }
        if (found != static_cast<std::int64_t>(journal->termAt)) {
            Fail(state, "found at " + std::to_string(found) + ", planted at " +
                            std::to_string(journal->termAt));
            return;
        }
    }
}

QString UnicodeOf(std::string_view text) {
    QString unicode(static_cast<qsizetype>(text.size()), Qt::Uninitialized);
    QChar* to = unicode.data();
    for (const char c : text) {
        *to++ = QChar(journal::Cp1251ToUnicode(static_cast<std::uint8_t>(c)));
    }
    return unicode;
}

// Waits, serving the window's events, until `ready` holds or `limit` has passed; whether it
// holds. The deadline is a timer, so that the loop sleeps between events rather than spins.
template <typename Ready>
bool WaitUntil(Ready ready, std::chrono::seconds limit = std::chrono::seconds(600)) {
    QTimer deadline;
    deadline.setSingleShot(true);
    deadline.start(limit);
    while (!ready() && deadline.isActive()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return ready();
}

// The window with a journal opened through it in one kind of text, kept between the
// benchmarks that search it, so that each does not open the journal again: the last one asked
// for. Let go of in main, before the application.
struct OpenWindow {
    const BigJournal* journal = nullptr;
    std::string path;
    Kind kind = Kind::kInMemory;
    std::unique_ptr<BenchDesktop> desktop;
    std::unique_ptr<TForm1> form;
};

std::unique_ptr<OpenWindow>& KeptWindow() {
    static std::unique_ptr<OpenWindow> kept;
    return kept;
}

OpenWindow* WindowShowing(benchmark::State& state, const BigJournal& journal, Kind kind) {
    std::unique_ptr<OpenWindow>& kept = KeptWindow();
    if (kept && kept->path == journal.path && kept->kind == kind) {
        return kept.get();
    }
    // The text shown before goes first: two big ones at once might not fit.
    kept.reset();
    auto window = std::make_unique<OpenWindow>();
    window->journal = &journal;
    window->path = journal.path;
    window->kind = kind;
    window->desktop = std::make_unique<BenchDesktop>();
    window->form = std::make_unique<TForm1>(*window->desktop);
    TForm1& form = *window->form;
    form.TextKeeping = kind == Kind::kInMemory ? Keeping::InMemory : Keeping::OnDemand;
    form.show();
    QCoreApplication::processEvents();
    window->desktop->fileAnswers.push_back(QFile::decodeName(journal.path.c_str()));
    form.btnOpenClick();
    WaitForOpen(form);
    if (window->desktop->messages != QStringList{QStringLiteral("Finished")}) {
        Fail(state, "the open did not end with \"Finished\" alone: " +
                        window->desktop->messages.join(" | ").toStdString());
        return nullptr;
    }
    if (form.RE1->journalText().whole().has_value() != (kind == Kind::kInMemory)) {
        Fail(state, "the journal was not opened in the kind of text measured");
        return nullptr;
    }
    if (const auto wrong = TextWrong(form.RE1->journalText(), journal, false)) {
        Fail(state, *wrong);
        return nullptr;
    }
    window->desktop->messages.clear();
    kept = std::move(window);
    return kept.get();
}

// The window showing the journal of the benchmark's size in a kind of text, or nothing when it
// cannot, which fails the benchmark.
OpenWindow* JournalWindow(benchmark::State& state, Kind kind) {
    const BigJournal* journal = JournalOf(state);
    return journal != nullptr ? WindowShowing(state, *journal, kind) : nullptr;
}

// After a match the window counts the term's occurrences beside it, over the whole text: waited
// for outside the timing, so that it neither competes with the next search nor fills the page
// cache a cold run has just dropped. What the panel tells then is checked against `expected`.
bool CountShown(benchmark::State& state, TForm1& form, const QString& expected) {
    if (!WaitUntil([&] { return !form.MatchLabel->text().isEmpty(); })) {
        Fail(state, "the count of the matches never ended");
        return false;
    }
    if (!form.MatchLabel->text().startsWith(expected)) {
        Fail(state, "the panel tells \"" + form.MatchLabel->text().toStdString() + "\", not \"" +
                        expected.toStdString() + "\"");
        return false;
    }
    return true;
}

// How many threads a search runs on, the searching one among them, as TextSearch chooses them.
unsigned SearchThreads() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

// The scan's slots: what a search may add to memory for each of its threads.
constexpr double kSlotMiB = 2;

// How long this thread has waited for a processor while it could have run, from the
// scheduler's own count; nothing when the system does not keep it.
std::optional<double> RunQueueWaitSeconds();

// How long this thread has run and how long it has waited for a processor, in seconds, from the
// scheduler's own count; nothing when the system does not keep it.
struct ThreadTimes {
    double ran = 0;
    double waited = 0;
};

std::optional<ThreadTimes> ReadThreadTimes() {
    std::ifstream schedstat("/proc/thread-self/schedstat");
    std::uint64_t onCpuNs = 0;
    std::uint64_t waitedNs = 0;
    if (!(schedstat >> onCpuNs >> waitedNs)) {
        return std::nullopt;
    }
    return ThreadTimes{static_cast<double>(onCpuNs) / 1e9, static_cast<double>(waitedNs) / 1e9};
}

std::optional<double> RunQueueWaitSeconds() {
    const std::optional<ThreadTimes> times = ReadThreadTimes();
    return times ? std::optional<double>(times->waited) : std::nullopt;
}

// When an object last got a queued call: for a job, when the window began to handle its end.
class QueuedCallStamp : public QObject {
public:
    Clock::time_point at;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MetaCall) {
            at = Clock::now();
        }
        return QObject::eventFilter(watched, event);
    }
};

// Puts a stamp on each child the watched object gets: the follower's growing jobs, whose end
// comes to the window as a queued call to the job.
class StampChildren : public QObject {
public:
    explicit StampChildren(QueuedCallStamp& stamp) : stamp_(stamp) {}

    // When the last child came: for a job, when it was made, just before it started.
    Clock::time_point added;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ChildAdded) {
            added = Clock::now();
            static_cast<QChildEvent*>(event)->child()->installEventFilter(&stamp_);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QueuedCallStamp& stamp_;
};

// Enter in the window's search field for the term planted in the last line, with the journal
// opened through the window in either kind of text, warm or cold: the time is from Enter to the
// match selected, with the window serving its events meanwhile. max_stall_ms is the longest the
// window went without serving its heartbeat (MaxStallMs) while the search ran; enter_ms the
// window's own work for Enter, answer_ms for the match shown, gui_runqueue_ms the time its thread
// waited for a processor; search_peak_MiB how far the
// resident size rose above where it started until the search's thread ended, against
// slots_MiB, the scan's slots for the threads searching.
void BM_SearchThroughWindow(benchmark::State& state, Kind kind, Temperature temperature) {
    OpenWindow* window = JournalWindow(state, kind);
    if (window == nullptr) {
        return;
    }
    const BigJournal* journal = window->journal;
    TForm1& form = *window->form;
    form.Edit1->setText(UnicodeOf(kSearchedTerm));
    std::vector<char> buffer(kCatBufferBytes);
    for (auto _ : state) {
        if (!Prepare(state, *journal, temperature, buffer)) {
            return;
        }
        form.FoundPos = -1;
        const std::optional<Resident> before = ResetPeak();
        if (!before) {
            Fail(state, "cannot reset the peak resident size through /proc/self/clear_refs");
            return;
        }
        Clock::time_point start;
        Clock::time_point entered;
        Clock::time_point end;
        // Written on the search's thread, then `measured` set.
        Resident after;
        std::atomic<bool> measured{false};
        QueuedCallStamp endHeard;
        const std::optional<double> waitedBefore = RunQueueWaitSeconds();
        const double stall = bench::MaxStallMs(
            form,
            [&] {
                start = Clock::now();
                QTest::keyClick(form.Edit1, Qt::Key_Return);
                entered = Clock::now();
                // The newest child: one of an earlier run may not have gone yet.
                const QList<ui::JournalSearching*> searches =
                    form.findChildren<ui::JournalSearching*>(Qt::FindDirectChildrenOnly);
                if (!searches.isEmpty()) {
                    searches.back()->installEventFilter(&endHeard);
                    // On the search's thread as it leaves, before the window starts the count
                    // of the matches on hearing of its end: the search's own memory alone.
                    QObject::connect(
                        searches.back(), &ui::BackgroundJob::threadEnded, searches.back(),
                        [&] {
                            after = ReadResident();
                            measured.store(true, std::memory_order_release);
                        },
                        Qt::DirectConnection);
                }
            },
            [&] {
                // Stamped when the search is first seen ended; the heartbeat runs on a while.
                if (end == Clock::time_point{} && start != Clock::time_point{} &&
                    !form.IsSearching()) {
                    end = Clock::now();
                }
                return end != Clock::time_point{};
            });
        // The window may hear of the end while the search's thread is still reading its
        // memory, a moment at most.
        const Clock::time_point waited = Clock::now();
        while (!measured.load(std::memory_order_acquire) &&
               Clock::now() - waited < std::chrono::seconds(10)) {
            std::this_thread::yield();
        }
        if (!measured.load(std::memory_order_acquire)) {
            Fail(state, "the search's thread was not seen to end");
            return;
        }
        const double seconds = Seconds(end - start);
        state.SetIterationTime(seconds);
        state.counters["GBps"] = static_cast<double>(journal->fileBytes) / 1e9 / seconds;
        state.counters["max_stall_ms"] = stall;
        // The window's own work for Enter: the search started beside it.
        state.counters["enter_ms"] = Seconds(entered - start) * 1e3;
        // And at its end: the match selected and shown, and the count of the matches started.
        if (endHeard.at != Clock::time_point{}) {
            state.counters["answer_ms"] = Seconds(end - endHeard.at) * 1e3;
        }
        // How long the window's thread stood ready to run but found no processor free, which
        // stalls it without any fault of its own: the machine's other work and the search's
        // threads take the processors.
        const std::optional<double> waitedAfter = RunQueueWaitSeconds();
        if (waitedBefore && waitedAfter) {
            state.counters["gui_runqueue_ms"] = (*waitedAfter - *waitedBefore) * 1e3;
        }
        state.counters["search_peak_MiB"] =
            static_cast<double>(after.peakKiB - before->rssKiB) / static_cast<double>(kKiB);
        state.counters["slots_MiB"] = kSlotMiB * SearchThreads();
        if (form.FoundPos != static_cast<std::int64_t>(journal->termAt) ||
            form.RE1->selectionStart() != form.FoundPos ||
            form.RE1->selectionLength() != static_cast<std::int64_t>(kSearchedTerm.size())) {
            Fail(state, "found at " + std::to_string(form.FoundPos) + ", planted at " +
                            std::to_string(journal->termAt));
            return;
        }
        // The planted term is the only one in the text.
        if (!CountShown(state, form, ui::MatchStatus::MatchText(1, 1))) {
            return;
        }
    }
}

// --- Against grep ---------------------------------------------------------------------------

// The journal's decoded text, as the loader gives it, written once beside the journal for grep
// to read; its path, or nothing when it cannot be written.
std::optional<std::string> DecodedTextFile(const BigJournal& journal) {
    static std::map<std::string, std::string> written;
    if (const auto it = written.find(journal.path); it != written.end()) {
        return it->second;
    }
    const std::string path =
        journal.path.substr(0, journal.path.size() - std::string_view(".dat").size()) + ".txt";
    const std::string factsPath = path + ".facts";
    {
        std::ifstream facts(factsPath);
        std::uint64_t hash = 0;
        struct stat file {};
        if (facts >> hash && hash == journal.textHash && ::stat(path.c_str(), &file) == 0 &&
            static_cast<std::uint64_t>(file.st_size) == journal.textBytes) {
            return written.emplace(journal.path, path).first->second;
        }
    }
    std::fprintf(stderr, "writing %s\n", path.c_str());
    journal::JournalText text;
    std::size_t reports = 0;
    if (LoadJournal(journal, Keeping::OnDemand, text, reports) != Outcome::Ready) {
        return std::nullopt;
    }
    // Under another name and renamed, as the journals are, and flushed so that cold runs can
    // drop it from the page cache.
    const std::string part = path + ".part" + std::to_string(::getpid());
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return std::nullopt;
    }
    journal::TextReader reader(text.store);
    const journal::TextStore& store = *text.store;
    constexpr std::size_t kBlocksAtOnce = 64;
    TextHash hash;
    std::string stretch;
    bool whole = true;
    for (std::size_t block = 0; whole && block < store.blockCount(); block += kBlocksAtOnce) {
        stretch.clear();
        whole = reader.readBlocks(block, std::min(kBlocksAtOnce, store.blockCount() - block),
                                  stretch) &&
                WriteAll(fd, std::span(reinterpret_cast<const std::uint8_t*>(stretch.data()),
                                       stretch.size()));
        hash.add(stretch);
    }
    whole = whole && ::fdatasync(fd) == 0;
    whole = ::close(fd) == 0 && whole;
    whole = whole && hash.value() == journal.textHash;
    if (whole) {
        std::ofstream facts(factsPath, std::ios::trunc);
        facts << journal.textHash << "\n";
        whole = facts.flush().good();
    }
    if (!whole || std::rename(part.c_str(), path.c_str()) != 0) {
        std::remove(part.c_str());
        return std::nullopt;
    }
    return written.emplace(journal.path, path).first->second;
}

// A locale of Windows-1251 for grep to fold the case of Cyrillic letters by, made once with
// localedef into the journals' folder; the folder to give as LOCPATH, or nothing.
std::optional<std::string> Cp1251LocaleFolder();

// Runs `args` as a child process with `environment`, its output gathered; the output, or
// nothing when it could not run or did not exit with 0.
std::optional<std::string> RunChild(const std::vector<std::string>& args,
                                    const std::vector<std::string>& environment) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& variable : environment) {
        envp.push_back(const_cast<char*>(variable.c_str()));
    }
    envp.push_back(nullptr);
    pid_t child = 0;
    const int spawned =
        ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string output;
    if (spawned == 0) {
        std::array<char, 4096> chunk{};
        for (;;) {
            const ssize_t got = ::read(out[0], chunk.data(), chunk.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            output.append(chunk.data(), static_cast<std::size_t>(got));
        }
    }
    ::close(out[0]);
    if (spawned != 0) {
        return std::nullopt;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return output;
}

std::vector<std::string> ChildEnvironment(const std::string& localeFolder) {
    const char* path = std::getenv("PATH");
    return {"PATH=" + std::string(path != nullptr ? path : "/usr/bin:/bin"),
            "LOCPATH=" + localeFolder, "LC_ALL=ru_RU.CP1251"};
}

std::optional<std::string> Cp1251LocaleFolder() {
    static const std::optional<std::string> folder = []() -> std::optional<std::string> {
        const std::string made = Folder() + "/locale";
        const std::string locale = made + "/ru_RU.CP1251";
        if (!std::filesystem::exists(locale + "/LC_CTYPE")) {
            std::error_code error;
            std::filesystem::create_directories(made, error);
            // localedef exits with 1 for mere warnings; what it made is looked at instead.
            RunChild({"localedef", "-i", "ru_RU", "-f", "CP1251", locale}, ChildEnvironment(made));
        }
        if (!std::filesystem::exists(locale + "/LC_CTYPE")) {
            return std::nullopt;
        }
        return made;
    }();
    return folder;
}

// `grep -ci` of the term planted in the last line over the journal's decoded text, warm or
// cold, as a child process in a Windows-1251 locale: the time is from its start to its exit,
// for the window's search to be put against. Its count must be 1.
void BM_GrepDecoded(benchmark::State& state, Temperature temperature) {
    const BigJournal* journal = JournalOf(state);
    if (journal == nullptr) {
        return;
    }
    const std::optional<std::string> textPath = DecodedTextFile(*journal);
    if (!textPath) {
        Fail(state, "cannot write the decoded text beside " + journal->path);
        return;
    }
    const std::optional<std::string> localeFolder = Cp1251LocaleFolder();
    if (!localeFolder) {
        Fail(state, "cannot make a Windows-1251 locale with localedef");
        return;
    }
    const std::vector<std::string> args = {"grep", "-ci", std::string(kSearchedTerm), *textPath};
    const std::vector<std::string> environment = ChildEnvironment(*localeFolder);
    std::vector<char> buffer(kCatBufferBytes);
    for (auto _ : state) {
        if (!Prepare(state, *textPath, journal->textBytes, temperature, buffer)) {
            return;
        }
        const Clock::time_point start = Clock::now();
        const std::optional<std::string> output = RunChild(args, environment);
        const double seconds = Seconds(Clock::now() - start);
        state.SetIterationTime(seconds);
        state.counters["GBps"] = static_cast<double>(journal->fileBytes) / 1e9 / seconds;
        if (output != "1\n") {
            Fail(state, "grep -ci counted \"" + output.value_or("(it failed)") + "\", not 1");
            return;
        }
    }
}

// --- Save as RTF -----------------------------------------------------------------------------

// Runs `args` with its standard output into `outputPath`; whether it exited with 0.
bool RunChildInto(const std::vector<std::string>& args, const std::string& outputPath) {
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputPath.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return false;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class HashSink : public journal::ByteSink {
public:
    bool write(std::string_view bytes) override {
        hash.add(bytes);
        return true;
    }
    TextHash hash;
};

std::optional<std::uint64_t> HashOfFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    TextHash hash;
    std::vector<char> buffer(kCatBufferBytes);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        hash.add(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
    }
    return hash.value();
}

// The hash of the journal's RTF document written by the plainest form of the writer on one
// thread, from the text opened on demand: what a Save and the converter are checked against.
std::optional<std::uint64_t> DocumentHash(benchmark::State& state, const BigJournal& journal) {
    static std::map<std::string, std::uint64_t> hashes;
    if (const auto it = hashes.find(journal.path); it != hashes.end()) {
        return it->second;
    }
    const journal::JournalText* text = OpenText(state, journal, Keeping::OnDemand);
    if (text == nullptr) {
        return std::nullopt;
    }
    HashSink sink;
    journal::RtfStreamWriter writer(sink, {journal::Isa::kPortable, 1, journal::kRtfPieceBytes});
    journal::TextReader reader(text->store);
    bool ok = writer.begin();
    constexpr std::uint64_t kStretch = std::uint64_t{4} << 20;
    for (std::uint64_t at = 0; ok && at < text->size; at += kStretch) {
        const std::string_view stretch = reader.read(at, std::min(text->size, at + kStretch));
        ok = !reader.failed() && writer.feed(stretch);
    }
    if (!ok || !writer.finish()) {
        Fail(state, "cannot read the text to make its document");
        return std::nullopt;
    }
    return hashes[journal.path] = sink.hash.value();
}

// `iconv -f UTF-16LE -t CP1251` of the warm journal into /dev/null, from its start to its exit:
// what a Save is put against.
void BM_Iconv(benchmark::State& state) {
    const BigJournal* journal = JournalOf(state);
    if (journal == nullptr) {
        return;
    }
    const std::vector<std::string> args = {"iconv", "-f",     "UTF-16LE",
                                           "-t",    "CP1251", journal->path};
    std::vector<char> buffer(kCatBufferBytes);
    for (auto _ : state) {
        if (!Prepare(state, *journal, Temperature::kWarm, buffer)) {
            return;
        }
        const Clock::time_point start = Clock::now();
        const bool ran = RunChildInto(args, "/dev/null");
        state.SetIterationTime(Seconds(Clock::now() - start));
        if (!ran) {
            Fail(state, "iconv failed");
            return;
        }
    }
}

// quillmere-convert -f rtf of the warm journal into /dev/null, from its start to its exit; its
// document, written once more into a file, is checked after.
void BM_ConvertRtf(benchmark::State& state) {
    const BigJournal* journal = JournalOf(state);
    if (journal == nullptr) {
        return;
    }
    std::vector<char> buffer(kCatBufferBytes);
    for (auto _ : state) {
        if (!Prepare(state, *journal, Temperature::kWarm, buffer)) {
            return;
        }
        const Clock::time_point start = Clock::now();
        const bool ran =
            RunChildInto({QUILLMERE_CONVERT_PROGRAM, "-f", "rtf", journal->path}, "/dev/null");
        state.SetIterationTime(Seconds(Clock::now() - start));
        if (!ran) {
            Fail(state, "the converter failed");
            return;
        }
    }
    const std::string document = journal->path + ".converted.rtf";
    const bool ran =
        RunChildInto({QUILLMERE_CONVERT_PROGRAM, "-f", "rtf", journal->path}, document);
    const std::optional<std::uint64_t> made = HashOfFile(document);
    std::filesystem::remove(document);
    const std::optional<std::uint64_t> expected = DocumentHash(state, *journal);
    if (!ran || !made || made != expected) {
        Fail(state, "the converter's document is not the one written a byte at a time");
    }
}

// Save through the window of the journal opened in a kind of text, warm: from the accepted
// dialog to the document written whole, before it is flushed and put in place.
// The window's longest stall meanwhile is max_stall_ms. The document is checked after.
void BM_SaveThroughWindow(benchmark::State& state, Kind kind) {
    OpenWindow* window = JournalWindow(state, kind);
    if (window == nullptr) {
        return;
    }
    const BigJournal* journal = window->journal;
    TForm1& form = *window->form;
    // Into memory where the system has a folder there: the time is the writing of the document,
    // and the disk's writeback of an earlier run's gigabyte would throttle the next one's writes.
    const std::string folder = ::access("/dev/shm", W_OK) == 0 ? std::string("/dev/shm") : Folder();
    const std::string document =
        folder + "/" + std::filesystem::path(journal->path).filename().string() + ".saved.rtf";
    // The Save's thread tells when the document is written; read here under the same lock.
    std::mutex mutex;
    std::optional<Clock::time_point> written;
    ui::RtfFileSaver::SetPauseBeforeCommitForTesting([&] {
        const std::lock_guard lock(mutex);
        written = Clock::now();
    });
    double stallMs = 0;
    for (auto _ : state) {
        {
            const std::lock_guard lock(mutex);
            written.reset();
        }
        window->desktop->fileAnswers.push_back(QFile::decodeName(document.c_str()));
        Clock::time_point start;
        bool started = false;
        stallMs = std::max(stallMs, bench::MaxStallMs(
                                        form,
                                        [&] {
                                            started = true;
                                            start = Clock::now();
                                            form.btnSaveClick();
                                        },
                                        [&] { return started && !form.IsSaving(); }));
        const std::lock_guard lock(mutex);
        if (!written || !window->desktop->messages.isEmpty()) {
            Fail(state, "the Save did not end well: " +
                            window->desktop->messages.join(" | ").toStdString());
            break;
        }
        state.SetIterationTime(Seconds(*written - start));
    }
    ui::RtfFileSaver::SetPauseBeforeCommitForTesting({});
    state.counters["max_stall_ms"] = stallMs;
    const std::optional<std::uint64_t> made = HashOfFile(document);
    std::filesystem::remove(document);
    if (made != DocumentHash(state, *journal)) {
        Fail(state, "the saved document is not the one written a byte at a time");
    }
}

// --- Esc -------------------------------------------------------------------------------------

// In no line of the journals: a search for it goes through the whole text.
constexpr std::string_view kNowhereTerm = "xyzzy";
// The first line's time of day, which a search from the top finds at once.
constexpr std::uint64_t kFirstLineTermBytes = 12;

// A search for a term in no line, stopped with Esc once the window shows its progress, then
// Enter for a term of the first line: the time is from Esc to that match selected. cancel_ms is
// from Esc to the stopped search's end; cancelled says whether Esc met a search still running
// (a small journal's search may end before its progress shows).
void BM_EscThenSearch(benchmark::State& state, Kind kind, Temperature temperature) {
    OpenWindow* window = JournalWindow(state, kind);
    if (window == nullptr) {
        return;
    }
    const BigJournal* journal = window->journal;
    TForm1& form = *window->form;
    journal::TextReader firstLine(form.RE1->journalText().store);
    const std::string firstTerm(firstLine.read(0, kFirstLineTermBytes));
    if (firstLine.failed() || firstTerm.size() != kFirstLineTermBytes) {
        Fail(state, "cannot read the first line");
        return;
    }
    std::vector<char> buffer(kCatBufferBytes);
    std::vector<double> answers;
    std::vector<double> cancels;
    int cancelled = 0;
    for (auto _ : state) {
        if (!Prepare(state, *journal, temperature, buffer)) {
            return;
        }
        const QString statusBefore = form.MatchLabel->text();
        const std::int64_t selectionBefore = form.RE1->selectionStart();
        const std::int64_t caretBefore = form.RE1->caretPosition();
        form.Edit1->setText(UnicodeOf(kNowhereTerm));
        QTest::keyClick(form.Edit1, Qt::Key_Return);
        if (!form.IsSearching()) {
            Fail(state, "Enter started no search");
            return;
        }
        // Esc when the user can see the search going.
        WaitUntil([&] {
            return !form.IsSearching() ||
                   (form.ProgressBar1->isVisible() && form.ProgressBar1->value() > 0);
        });
        const bool running = form.IsSearching();
        const Clock::time_point start = Clock::now();
        QTest::keyClick(form.windowHandle(), Qt::Key_Escape);
        if (!WaitUntil([&] { return !form.IsSearching(); })) {
            Fail(state, "the search went on after Esc");
            return;
        }
        const Clock::time_point stopped = Clock::now();
        // What the stopped search left, read before the next one replaces it.
        const QString statusAfter = form.MatchLabel->text();
        const bool unchanged = form.RE1->selectionStart() == selectionBefore &&
                               form.RE1->caretPosition() == caretBefore &&
                               !form.ProgressBar1->isVisible();
        form.Edit1->setText(UnicodeOf(firstTerm));
        QTest::keyClick(form.Edit1, Qt::Key_Return);
        if (!WaitUntil([&] { return !form.IsSearching(); })) {
            Fail(state, "the new search never ended");
            return;
        }
        const Clock::time_point answered = Clock::now();
        state.SetIterationTime(Seconds(answered - start));
        answers.push_back(Seconds(answered - start));
        cancels.push_back(Seconds(stopped - start));
        cancelled += running ? 1 : 0;

        if (running && (statusAfter != statusBefore || !unchanged)) {
            Fail(state,
                 "the stopped search changed the window: \"" + statusAfter.toStdString() + "\"");
            return;
        }
        if (!running && statusAfter != ui::MatchStatus::NotFoundText()) {
            Fail(state, "the search that ended before Esc told \"" + statusAfter.toStdString() +
                            "\", not that it found nothing");
            return;
        }
        if (!window->desktop->messages.isEmpty()) {
            Fail(state, "the window told: " + window->desktop->messages.join(" | ").toStdString());
            return;
        }
        if (form.FoundPos != 0 || form.RE1->selectionStart() != 0 ||
            form.RE1->selectionLength() != static_cast<std::int64_t>(kFirstLineTermBytes)) {
            Fail(state, "the new search found " + std::to_string(form.FoundPos) + ", not 0");
            return;
        }
        if (!CountShown(state, form, QStringLiteral("Match 1 of "))) {
            return;
        }
    }
    state.counters["cancel_ms"] = Median(cancels) * 1e3;
    state.counters["cancelled"] = cancelled;
    state.counters["esc_to_answer_ms"] = Median(answers) * 1e3;
}

// The window's viewer showing a text decoded on demand, sent to random places (JumpSeed) with
// select(): the time is the jump and the paint of the screen after it. jump_ms, paint_ms and
// screen_ms (the two) are medians, first_ms the first screen's, max_ms the slowest's. Cold
// drops the journal from the page cache before each jump.
void BM_PaintAfterJump(benchmark::State& state, Temperature temperature) {
    const BigJournal* journal = JournalOf(state);
    if (journal == nullptr) {
        return;
    }
    const journal::JournalText* text = OpenText(state, *journal, Keeping::OnDemand);
    if (text == nullptr) {
        return;
    }
    BenchDesktop desktop;
    TForm1 form(desktop);
    form.show();
    QCoreApplication::processEvents();
    viewer::JournalViewer* viewer = form.RE1;
    viewer->setText(*text);
    viewer->setFocus();
    viewer->viewport()->repaint();
    PaintCounter counter;
    viewer->viewport()->installEventFilter(&counter);

    std::mt19937_64 random(JumpSeed());
    std::vector<char> buffer(kCatBufferBytes);
    std::vector<double> jumps;
    std::vector<double> paints;
    std::vector<double> screens;
    for (auto _ : state) {
        const auto to = static_cast<std::int64_t>(random() % text->size);
        if (!Prepare(state, *journal, temperature, buffer)) {
            return;
        }
        const int paintsBefore = counter.paints;
        const Clock::time_point start = Clock::now();
        viewer->select(to, 0);
        const Clock::time_point jumped = Clock::now();
        viewer->viewport()->repaint();
        const Clock::time_point painted = Clock::now();
        state.SetIterationTime(Seconds(painted - start));
        jumps.push_back(Seconds(jumped - start));
        paints.push_back(Seconds(painted - jumped));
        screens.push_back(Seconds(painted - start));

        const std::string at = " after the jump to " + std::to_string(to);
        const std::int64_t first = viewer->firstVisiblePosition();
        const std::int64_t end = viewer->endOfVisibleText();
        if (counter.paints == paintsBefore) {
            Fail(state, "the viewer was not painted" + at);
            return;
        }
        if (first >= end || viewer->caretPosition() < first || viewer->caretPosition() > end) {
            Fail(state, "the place is not on screen" + at);
            return;
        }
        journal::TextReader separate(text->store);
        const QString expected = UnicodeOf(
            separate.read(static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(end)));
        if (separate.failed() || viewer->visibleText() != expected) {
            Fail(state, "the screen shows other text than the journal holds there" + at);
            return;
        }
    }
    viewer->viewport()->removeEventFilter(&counter);
    state.counters["jump_ms"] = Median(jumps) * 1e3;
    state.counters["paint_ms"] = Median(paints) * 1e3;
    state.counters["screen_ms"] = Median(screens) * 1e3;
    state.counters["first_ms"] = screens.empty() ? 0 : screens.front() * 1e3;
    state.counters["max_ms"] =
        screens.empty() ? 0 : *std::max_element(screens.begin(), screens.end()) * 1e3;
}

// --- A paste of the whole text ----------------------------------------------------------------

// What a paste of a whole journal must give, worked out apart from the program: the journal's
// UTF-16LE units turned into UTF-8 one by one, each break, CR LF or lone, one LF.
struct PasteFacts {
    std::uint64_t size = 0;
    std::uint64_t hash = 0;
};

std::optional<PasteFacts> ExpectedPaste(const BigJournal& journal) {
    static std::map<std::string, PasteFacts> known;
    if (const auto it = known.find(journal.path); it != known.end()) {
        return it->second;
    }
    const int fd = ::open(journal.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::vector<unsigned char> buffer(8 * kCatBufferBytes);
    std::size_t have = 0;
    std::string out;
    TextHash hash;
    PasteFacts facts;
    // A CR waits for the unit after it: an LF makes the two one break.
    bool cr = false;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data() + have, buffer.size() - have);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        have += static_cast<std::size_t>(got);
        out.clear();
        std::size_t i = 0;
        for (; i + 1 < have; i += 2) {
            const auto unit = static_cast<char32_t>(buffer[i] | buffer[i + 1] << 8);
            if (std::exchange(cr, false)) {
                out += '\n';
                if (unit == U'\n') {
                    continue;
                }
            }
            if (unit == U'\r') {
                cr = true;
                continue;
            }
            AppendUtf8(unit, out);
        }
        // A read may end inside a unit.
        have -= i;
        std::memmove(buffer.data(), buffer.data() + i, have);
        hash.add(out);
        facts.size += out.size();
    }
    ::close(fd);
    if (cr) {
        hash.add("\n");
        ++facts.size;
    }
    facts.hash = hash.value();
    known.emplace(journal.path, facts);
    return facts;
}

// Ctrl+A, Ctrl+C in the window over a whole journal decoded on demand, then a paste as Qt's X11
// clipboard makes it when another program asks: QMimeData::data("text/plain") on the window's
// thread. The time is the paste's; paste_ms is its median, stall_ms the longest the event loop
// stood still during a paste (their median), paste_MBps the journal's text over paste_ms, and
// progress_shown the share of pastes during which the window showed the progress bar. The
// bytes pasted are checked, their size every time and their hash the first, against the
// journal's units decoded apart.
void BM_PasteAll(benchmark::State& state) {
    const BigJournal* journal = JournalOf(state);
    if (journal == nullptr) {
        return;
    }
    const std::optional<PasteFacts> expected = ExpectedPaste(*journal);
    if (!expected) {
        Fail(state, "cannot read the journal to work out its paste");
        return;
    }
    OpenWindow* window = WindowShowing(state, *journal, Kind::kOnDemand);
    if (window == nullptr) {
        return;
    }
    TForm1& form = *window->form;
    viewer::JournalViewer* viewer = form.RE1;
    viewer->setFocus();
    QTest::keyClick(viewer, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(viewer, Qt::Key_C, Qt::ControlModifier);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (data == nullptr || !data->hasText()) {
        Fail(state, "nothing was copied");
        return;
    }
    // Whether the progress bar shows, looked at while the paste runs its event loop.
    bool progressShown = false;
    QTimer watch;
    watch.setInterval(5);
    QObject::connect(&watch, &QTimer::timeout,
                     [&] { progressShown = progressShown || form.ProgressBar1->isVisible(); });
    watch.start();
    std::vector<double> pastes;
    std::vector<double> stalls;
    int shown = 0;
    for (auto _ : state) {
        QByteArray pasted;
        bool got = false;
        double took = 0;
        progressShown = false;
        const double stall = bench::MaxStallMs(
            *viewer,
            [&] {
                const Clock::time_point start = Clock::now();
                pasted = data->data(QStringLiteral("text/plain"));
                took = Seconds(Clock::now() - start);
                got = true;
            },
            [&got] { return got; });
        state.SetIterationTime(took);
        pastes.push_back(took);
        stalls.push_back(stall);
        shown += progressShown ? 1 : 0;
        if (static_cast<std::uint64_t>(pasted.size()) != expected->size) {
            Fail(state, "the paste gave " + std::to_string(pasted.size()) + " bytes, expected " +
                            std::to_string(expected->size));
            return;
        }
        if (pastes.size() == 1) {
            TextHash hash;
            hash.add(std::string_view(pasted.constData(), static_cast<std::size_t>(pasted.size())));
            if (hash.value() != expected->hash) {
                Fail(state, "the paste differs from the journal's text");
                return;
            }
        }
    }
    const double paste = Median(pastes);
    state.counters["paste_ms"] = paste * 1e3;
    state.counters["paste_MBps"] = static_cast<double>(journal->textBytes) / 1e6 / paste;
    state.counters["stall_ms"] = Median(stalls);
    state.counters["max_stall_ms"] =
        stalls.empty() ? 0 : *std::max_element(stalls.begin(), stalls.end());
    state.counters["utf8_MB"] = static_cast<double>(expected->size) / 1e6;
    state.counters["progress_shown"] =
        pastes.empty() ? 0 : static_cast<double>(shown) / static_cast<double>(pastes.size());
}

// --- A journal growing while shown ------------------------------------------------------------

// What the writer appends, over and over: plain lines, whose every unit decodes to one byte, so
// that how far the file has grown tells how much text it holds.
struct AppendedLines {
    bench::SampleJournal journal;
    // Where each line ends in the decoded text, past its LF.
    std::vector<std::uint64_t> lineEnds;
};

const AppendedLines* Appended(benchmark::State& state) {
    static const std::optional<AppendedLines> lines = []() -> std::optional<AppendedLines> {
        AppendedLines made;
        made.journal = bench::MakePlainJournal(8 * kMiB, kSeed + 1);
        const std::string& decoded = made.journal.decoded;
        if (made.journal.bytes.size() != 2 * decoded.size() ||
            journal::DecodeJournal(made.journal.bytes, {}) != decoded) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < decoded.size(); ++i) {
            if (decoded[i] == '\n') {
                made.lineEnds.push_back(i + 1);
            }
        }
        if (made.lineEnds.empty() || made.lineEnds.back() != decoded.size()) {
            return std::nullopt;
        }
        return made;
    }();
    if (!lines) {
        Fail(state, "the appended lines do not decode a unit to a byte");
        return nullptr;
    }
    return &*lines;
}

// The text `appended` bytes of the lines make, through their last whole line.
std::uint64_t TextThroughLastLine(const AppendedLines& lines, std::uint64_t appended) {
    const std::uint64_t letters = appended / 2;
    const std::uint64_t within = letters % lines.journal.decoded.size();
    const auto after = std::upper_bound(lines.lineEnds.begin(), lines.lineEnds.end(), within);
    return letters - within + (after == lines.lineEnds.begin() ? 0 : *std::prev(after));
}

// The bytes from `appended` to the end of the line it stands in.
std::uint64_t BytesToLineEnd(const AppendedLines& lines, std::uint64_t appended) {
    const std::uint64_t within = appended % lines.journal.bytes.size();
    if (within == 0) {
        return 0;
    }
    const auto end =
        std::lower_bound(lines.lineEnds.begin(), lines.lineEnds.end(), (within + 1) / 2);
    return 2 * *end - within;
}

// Appends the lines' bytes from `from` to `to`, counted over the lines repeated, to `fd`.
bool AppendLines(int fd, const AppendedLines& lines, std::uint64_t from, std::uint64_t to) {
    const std::span<const std::uint8_t> bytes(lines.journal.bytes);
    while (from < to) {
        const std::uint64_t within = from % bytes.size();
        const std::uint64_t count = std::min<std::uint64_t>(to - from, bytes.size() - within);
        if (!WriteAll(fd, bytes.subspan(within, count))) {
            return false;
        }
        from += count;
    }
    return true;
}

// The decoded text of the journal at `path`, as DecodeJournal gives it, as its size and hash:
// decoded a stretch at a time, so that a journal of gigabytes needs no copy of its text.
struct DecodedFile {
    std::uint64_t size = 0;
    std::uint64_t hash = 0;
    std::size_t reports = 0;
};

std::optional<DecodedFile> DecodeFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat file {};
    if (::fstat(fd, &file) != 0 || file.st_size == 0) {
        ::close(fd);
        return std::nullopt;
    }
    const auto size = static_cast<std::size_t>(file.st_size);
    void* view = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (view == MAP_FAILED) {
        return std::nullopt;
    }
    ::madvise(view, size, MADV_SEQUENTIAL);
    const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(view), size);
    DecodedFile decoded;
    TextHash hash;
    std::string out;
    constexpr std::size_t kStretch = 16 * kMiB;
    const journal::DecodeReport report = [&](std::string_view) { ++decoded.reports; };
    for (std::size_t p = 0; p < size;) {
        const std::size_t stop = std::min(size, p + kStretch);
        out.resize(journal::DecodedCapacity(stop - p));
        const journal::DecodedSize written =
            journal::DecodeJournalWindow(bytes, p, stop, out.data(), report);
        hash.add(std::string_view(out.data(), written.written));
        decoded.size += written.written;
    }
    ::munmap(view, size);
    decoded.hash = hash.value();
    return decoded;
}

// The bytes a text's line index and, decoded on demand, its store hold.
std::size_t IndexAndStoreBytes(const journal::JournalText& text) {
    const auto* onDemand = dynamic_cast<const journal::TextOnDemand*>(text.store.get());
    return text.lines().memoryBytes() + (onDemand != nullptr ? onDemand->memoryBytes() : 0);
}

// A write the writer made: the text it completes through its last whole line, and when.
struct Write {
    std::uint64_t text = 0;
    Clock::time_point at;
};

constexpr auto kWriteEvery = std::chrono::milliseconds(10);
// How long the window may take to show the last write before the run counts as failed.
constexpr auto kCatchUpLimit = std::chrono::seconds(60);

// A copy of the sample journal of state.range(0) MiB shown in the window in one kind of text,
// the caret put at its end with Ctrl+End, then appended to by a thread of ours at
// state.range(1) MB/s for state.range(2) ms in writes every 10 ms, which may split a unit; the
// last write ends its line. max_stall_ms is the window's longest stall meanwhile (MaxStallMs);
// delay_ms_median and delay_ms_max are from each write to the window showing the text through
// its last whole line with the end of the text on screen, looked at whenever the window has
// served its events. own_stall_ms is the longest stall less the time the window's thread waited
// for a processor in it, own_stall_ran_ms how much of it the thread ran; grow_ms_max the longest
// the window took to take in one growth; job_ms_median and job_ms_max how long the growing jobs
// took. hwm_MiB is the process's peak resident size, peak_MiB how far the resident size rose
// above where it stood before the first write, peak/appended that against the bytes appended.
// The window's text must then be the whole file decoded, and the caret at its end.
void BM_Follow(benchmark::State& state, Kind kind) {
    const BigJournal* base = Journal(state.range(0));
    const AppendedLines* lines = Appended(state);
    if (base == nullptr || lines == nullptr) {
        if (base == nullptr) {
            Fail(state, "cannot write the journal");
        }
        return;
    }
    const double bytesPerSecond = static_cast<double>(state.range(1)) * 1e6;
    const std::chrono::milliseconds duration(state.range(2));
    // The window kept by the other benchmarks goes first: two big texts might not fit.
    KeptWindow().reset();
    const std::string path = Folder() + "/follow-" + std::to_string(state.range(0)) + "mib.dat";

    for (auto _ : state) {
        std::error_code error;
        std::filesystem::copy_file(base->path, path,
                                   std::filesystem::copy_options::overwrite_existing, error);
        if (error) {
            Fail(state, "cannot copy " + base->path + ": " + error.message());
            return;
        }
        BenchDesktop desktop;
        TForm1 form(desktop);
        form.TextKeeping = kind == Kind::kInMemory ? Keeping::InMemory : Keeping::OnDemand;
        form.show();
        QCoreApplication::processEvents();
        desktop.fileAnswers.push_back(QFile::decodeName(path.c_str()));
        form.btnOpenClick();
        WaitForOpen(form);
        viewer::JournalViewer& viewer = *form.RE1;
        if (desktop.messages != QStringList{QStringLiteral("Finished")}) {
            Fail(state, "the open did not end with \"Finished\" alone: " +
                            desktop.messages.join(" | ").toStdString());
            return;
        }
        desktop.messages.clear();
        if (viewer.journalText().whole().has_value() != (kind == Kind::kInMemory) ||
            viewer.journalText().size != base->textBytes) {
            Fail(state, "the journal was not opened whole in the kind of text measured");
            return;
        }
        viewer.setFocus();
        QTest::keyClick(&viewer, Qt::Key_End, Qt::ControlModifier);
        if (viewer.caretPosition() != viewer.textLength()) {
            Fail(state, "Ctrl+End did not put the caret at the end");
            return;
        }
        // For each growth, the growing job's time, from its start to its end heard on the
        // window's thread, and the window's own work after it, until the viewer has the grown
        // text (TForm1 connected to `grown` before us).
        int growths = 0;
        std::vector<double> jobs;
        Clock::duration longestGrowth{};
        QueuedCallStamp growthHeard;
        StampChildren stampJobs(growthHeard);
        if (auto* follower = form.findChild<ui::JournalFollower*>()) {
            follower->installEventFilter(&stampJobs);
            QObject::connect(follower, &ui::JournalFollower::grown, &form, [&] {
                ++growths;
                jobs.push_back(
                    std::chrono::duration<double, std::milli>(growthHeard.at - stampJobs.added)
                        .count());
                longestGrowth = std::max(longestGrowth, Clock::now() - growthHeard.at);
            });
        }
        // The longest gap between two turns of the event loop, less the time the window's
        // thread waited in it for a processor: the stall the window made itself, apart from
        // the stall the machine's other work made.
        Clock::time_point lastTurn;
        ThreadTimes lastTimes;
        double longestOwnGap = 0;
        // How much of that gap the thread ran: the rest it slept or was blocked.
        double longestOwnGapRan = 0;

        // Shared with the writer, under `mutex`.
        std::mutex mutex;
        std::deque<Write> writes;
        bool writerEnded = false;
        bool writerFailed = false;
        std::uint64_t appended = 0;
        int writeCount = 0;
        Clock::time_point writerStart;
        Clock::time_point writerEnd;

        std::vector<double> delays;
        bool late = false;
        std::thread writer;
        const std::size_t indexBefore = IndexAndStoreBytes(viewer.journalText());
        const std::optional<Resident> before = ResetPeak();
        const std::optional<double> waitedBefore = RunQueueWaitSeconds();
        const double stall = bench::MaxStallMs(
            form,
            [&] {
                writer = std::thread([&] {
                    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
                    bool written = fd >= 0;
                    std::uint64_t total = 0;
                    int count = 0;
                    const Clock::time_point start = Clock::now();
                    for (int k = 1; written; ++k) {
                        const Clock::time_point due = start + k * kWriteEvery;
                        std::this_thread::sleep_until(due);
                        const bool last = due - start >= duration;
                        std::uint64_t to =
                            static_cast<std::uint64_t>(bytesPerSecond * Seconds(due - start));
                        if (last) {
                            to += BytesToLineEnd(*lines, to);
                        }
                        written = AppendLines(fd, *lines, total, to);
                        total = to;
                        ++count;
                        {
                            const std::lock_guard lock(mutex);
                            writes.push_back({base->textBytes + TextThroughLastLine(*lines, total),
                                              Clock::now()});
                        }
                        if (last) {
                            break;
                        }
                    }
                    if (fd >= 0) {
                        ::close(fd);
                    }
                    const std::lock_guard lock(mutex);
                    writerEnded = true;
                    writerFailed = !written;
                    appended = total;
                    writeCount = count;
                    writerStart = start;
                    writerEnd = Clock::now();
                });
            },
            [&] {
                const Clock::time_point turn = Clock::now();
                if (const std::optional<ThreadTimes> times = ReadThreadTimes()) {
                    if (lastTurn != Clock::time_point{}) {
                        const double own =
                            Seconds(turn - lastTurn) - (times->waited - lastTimes.waited);
                        if (own > longestOwnGap) {
                            longestOwnGap = own;
                            longestOwnGapRan = times->ran - lastTimes.ran;
                        }
                    }
                    lastTurn = turn;
                    lastTimes = *times;
                }
                const auto length = static_cast<std::uint64_t>(viewer.textLength());
                const bool endShown = viewer.endOfVisibleText() == viewer.textLength();
                const Clock::time_point now = Clock::now();
                const std::lock_guard lock(mutex);
                while (endShown && !writes.empty() && writes.front().text <= length) {
                    delays.push_back(
                        std::chrono::duration<double, std::milli>(now - writes.front().at).count());
                    writes.pop_front();
                }
                if (writerEnded && !writes.empty() && now - writerEnd > kCatchUpLimit) {
                    late = true;
                }
                return (writerEnded && writes.empty()) || late;
            });
        const Resident after = ReadResident();
        state.counters["hwm_MiB"] = static_cast<double>(after.peakKiB) / kKiB;
        const struct mallinfo2 heap = ::mallinfo2();
        const std::optional<double> waitedAfter = RunQueueWaitSeconds();
        writer.join();

        if (writerFailed) {
            Fail(state, "the writer could not append to " + path);
            return;
        }
        if (late) {
            Fail(state, "the window had not shown the last write " +
                            std::to_string(kCatchUpLimit.count()) + " s after it");
            return;
        }
        std::sort(delays.begin(), delays.end());
        state.SetIterationTime(delays.empty() ? 0 : delays[delays.size() / 2] / 1e3);
        state.counters["max_stall_ms"] = stall;
        state.counters["delay_ms_median"] = Median(delays);
        state.counters["delay_ms_p90"] = delays.empty() ? 0 : delays[delays.size() * 9 / 10];
        state.counters["delay_ms_max"] = delays.empty() ? 0 : delays.back();
        state.counters["own_stall_ms"] = longestOwnGap * 1e3;
        state.counters["own_stall_ran_ms"] = longestOwnGapRan * 1e3;
        state.counters["grow_ms_max"] =
            std::chrono::duration<double, std::milli>(longestGrowth).count();
        state.counters["job_ms_median"] = Median(jobs);
        state.counters["job_ms_max"] =
            jobs.empty() ? 0 : *std::max_element(jobs.begin(), jobs.end());
        state.counters["writes"] = writeCount;
        state.counters["growths"] = growths;
        state.counters["appended_MB"] = static_cast<double>(appended) / 1e6;
        state.counters["written_MBps"] =
            static_cast<double>(appended) / 1e6 / Seconds(writerEnd - writerStart);
        if (waitedBefore && waitedAfter) {
            state.counters["gui_runqueue_ms"] = (*waitedAfter - *waitedBefore) * 1e3;
        }
        if (before && after.peakKiB >= 0) {
            const auto peakBytes = static_cast<double>((after.peakKiB - before->rssKiB) * 1024);
            const auto heldBytes = static_cast<double>((after.rssKiB - before->rssKiB) * 1024);
            state.counters["peak_MiB"] = peakBytes / kMiB;
            state.counters["peak/appended"] = peakBytes / static_cast<double>(appended);
            state.counters["held/appended"] = heldBytes / static_cast<double>(appended);
        }
        // What of the memory held the text's index and store account for, and what the
        // allocator keeps free.
        state.counters["index_store_MiB"] =
            static_cast<double>(IndexAndStoreBytes(viewer.journalText()) - indexBefore) / kMiB;
        state.counters["heap_free_MiB"] = static_cast<double>(heap.fordblks) / kMiB;

        // Once the writer has stopped, the window shows the whole file and the caret is at
        // its end.
        QCoreApplication::processEvents();
        if (!desktop.messages.isEmpty() || form.DecodeLabel->isVisible()) {
            Fail(state, "the window told: " + desktop.messages.join(" | ").toStdString() + " " +
                            form.DecodeLabel->text().toStdString());
            return;
        }
        const std::optional<DecodedFile> decoded = DecodeFile(path);
        if (!decoded || decoded->reports != 0) {
            Fail(state, "cannot decode " + path + " again");
            return;
        }
        // The delays were measured against this count of the text each write completes.
        if (decoded->size != base->textBytes + appended / 2) {
            Fail(state, "the file decodes to " + std::to_string(decoded->size) +
                            " bytes, not the one a unit each the delays were measured by");
            return;
        }
        const journal::JournalText& shown = viewer.journalText();
        if (shown.size != decoded->size ||
            viewer.textLength() != static_cast<std::int64_t>(decoded->size)) {
            Fail(state, "the window shows " + std::to_string(shown.size) + " bytes of text, the " +
                            "file decodes to " + std::to_string(decoded->size));
            return;
        }
        if (HashOfText(shown) != decoded->hash) {
            Fail(state, "the window's text differs from the file's decoded");
            return;
        }
        if (viewer.caretPosition() != viewer.textLength() ||
            viewer.endOfVisibleText() != viewer.textLength()) {
            Fail(state, "the caret left the end: at " + std::to_string(viewer.caretPosition()) +
                            " of " + std::to_string(viewer.textLength()));
            return;
        }
    }
    std::filesystem::remove(path);
}

std::string RunName(const std::string& base, std::int64_t mib, std::int64_t iterations) {
    return base + "/mb:" + std::to_string(mib) + "/iterations:" + std::to_string(iterations) +
           "/manual_time";
}

// Registered a size at a time, so that the runs compared in a ratio run one after another.
std::vector<bench::RatioReporter::Pair> RegisterBenchmarks() {
    std::vector<bench::RatioReporter::Pair> pairs;
    const auto sizes = {kSmallMiB, kBigMiB[0], kBigMiB[1]};
    for (const std::int64_t mib : sizes) {
        const auto add = [mib](const std::string& name, auto function, auto... args) {
            return benchmark::RegisterBenchmark(name.c_str(), function, args...)
                ->ArgName("mb")
                ->Arg(mib)
                ->Iterations(1)
                ->UseManualTime()
                ->Unit(benchmark::kMillisecond);
        };
        for (const Temperature temperature : {Temperature::kWarm, Temperature::kCold}) {
            const std::string cat = std::string("BM_Cat/") + TemperatureName(temperature);
            add(cat, BM_Cat, temperature);
            for (const Kind kind : {Kind::kInMemory, Kind::kOnDemand, Kind::kWindow}) {
                const std::string open =
                    std::string("BM_Open/") + KindName(kind) + "/" + TemperatureName(temperature);
                add(open, BM_Open, kind, temperature);
                pairs.push_back({RunName(open, mib, 1), RunName(cat, mib, 1), true});
            }
        }
        for (const Kind kind : {Kind::kInMemory, Kind::kOnDemand}) {
            add(std::string("BM_SearchAtEnd/") + KindName(kind), BM_SearchAtEnd, kind);
        }
        pairs.push_back({RunName("BM_SearchAtEnd/on_demand", mib, 1),
                         RunName("BM_SearchAtEnd/in_memory", mib, 1), true});
        // The window's search of the term at the end, in each kind of text, warm and cold, beside
        // grep over the same text and cat of the journal; then Esc in the middle of a search.
        for (const Temperature temperature : {Temperature::kWarm, Temperature::kCold}) {
            const std::string temperatureName = TemperatureName(temperature);
            const std::string grep = "BM_GrepDecoded/" + temperatureName;
            add(grep, BM_GrepDecoded, temperature);
            for (const Kind kind : {Kind::kInMemory, Kind::kOnDemand}) {
                const std::string window =
                    std::string("BM_SearchThroughWindow/") + KindName(kind) + "/" + temperatureName;
                add(window, BM_SearchThroughWindow, kind, temperature);
                if (temperature == Temperature::kWarm) {
                    pairs.push_back(
                        {RunName(window, mib, 1),
                         RunName(std::string("BM_SearchAtEnd/") + KindName(kind), mib, 1), true});
                }
                pairs.push_back({RunName(window, mib, 1), RunName(grep, mib, 1), true});
                pairs.push_back(
                    {RunName(window, mib, 1), RunName("BM_Cat/" + temperatureName, mib, 1), true});
            }
        }
        for (const Temperature temperature : {Temperature::kWarm, Temperature::kCold}) {
            for (const Kind kind : {Kind::kInMemory, Kind::kOnDemand}) {
                add(std::string("BM_EscThenSearch/") + KindName(kind) + "/" +
                        TemperatureName(temperature),
                    BM_EscThenSearch, kind, temperature);
            }
        }
        // Save as RTF beside iconv of the same journal: the converter, and the window in each
        // kind of text.
        add("BM_Iconv", BM_Iconv);
        add("BM_ConvertRtf", BM_ConvertRtf);
        pairs.push_back({RunName("BM_ConvertRtf", mib, 1), RunName("BM_Iconv", mib, 1), true});
        for (const Kind kind : {Kind::kInMemory, Kind::kOnDemand}) {
            const std::string save = std::string("BM_SaveThroughWindow/") + KindName(kind);
            add(save, BM_SaveThroughWindow, kind);
            pairs.push_back({RunName(save, mib, 1), RunName("BM_Iconv", mib, 1), true});
        }
        for (const Temperature temperature : {Temperature::kWarm, Temperature::kCold}) {
            add(std::string("BM_PaintAfterJump/on_demand/") + TemperatureName(temperature),
                BM_PaintAfterJump, temperature)
                ->Iterations(kJumps);
        }
        // A paste of 5 GiB would want its UTF-8 of near 3 GB whole.
        if (mib != kBigMiB[1]) {
            add("BM_PasteAll/on_demand", BM_PasteAll)->Iterations(kPastes);
        }
    }
    // A journal growing while shown, at 1, 10 and 50 MB/s for a few seconds, in each kind of
    // text; 1 GiB appended to the 1 GiB journal, decoded on demand, for the memory it takes;
    // and a brief run for the smoke test.
    const auto follow = [](Kind kind, std::int64_t mib, std::int64_t mbps, std::int64_t ms) {
        benchmark::RegisterBenchmark((std::string("BM_Follow/") + KindName(kind)).c_str(),
                                     BM_Follow, kind)
            ->ArgNames({"mb", "mbps", "ms"})
            ->Args({mib, mbps, ms})
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    };
    for (const Kind kind : {Kind::kInMemory, Kind::kOnDemand}) {
        follow(kind, kSmallMiB, 1, 500);
        for (const std::int64_t mbps : {1, 10, 50}) {
            follow(kind, kSmallMiB, mbps, kFollowMs);
        }
    }
    // 50 MB/s for as long as 1 GiB takes.
    follow(Kind::kOnDemand, kBigMiB[0], 50,
           static_cast<std::int64_t>(static_cast<double>(kBigMiB[0] * kMiB) / 50e6 * 1e3));
    return pairs;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    const std::vector<bench::RatioReporter::Pair> pairs = RegisterBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    std::printf("jump seed %llu (QUILLMERE_BENCH_SEED repeats it); journals in %s\n",
                static_cast<unsigned long long>(JumpSeed()), Folder().c_str());
    std::fflush(stdout);
    benchmark::AddCustomContext("jump_seed", std::to_string(JumpSeed()));
    bench::RatioReporter reporter(pairs);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    KeptWindow().reset();
    return failed ? 1 : 0;
}
