// Opening and showing journals through the main window, against a bare QPlainTextEdit given the
// same text; the memory a 1 GiB journal takes to open and to show; the cost of a screen; and
// copying a whole journal, against the copy of before.
//
// Widgets paint into Qt's offscreen backing store: a paint here is the widget's own drawing,
// with no compositor or display behind it. Journal files are written once per size to a
// temporary folder and are in the page cache when opened.

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QString>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "BenchDesktop.h"
#include "MaxStall.h"
#include "RatioReporter.h"
#include "SampleJournal.h"
#include "journal/Cp1251.h"
#include "journal/TextStore.h"
#include "platform/Desktop.h"
#include "support/Utf8Oracle.h"
#include "ui/TForm1.h"
#include "viewer/JournalViewer.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::BenchDesktop;
using bench::MaxStallMs;
using bench::PaintCounter;

constexpr std::uint64_t kSeed = 1;
constexpr std::size_t kKiB = std::size_t{1} << 10;
constexpr std::size_t kMiB = std::size_t{1} << 20;

// Sizes in MiB (KiB for the long line). The small ones are the ctest smoke run's.
constexpr std::int64_t kSmallMiB = 2;
constexpr std::int64_t kHugeMiB = 1024;
constexpr std::int64_t kSmallLineKiB = 64;
constexpr std::int64_t kLongLineKiB = 1024;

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

// A journal file and the 8-bit text the viewer must show for it.
struct JournalFile {
    QString path;
    std::string decoded;
    std::uint64_t fileBytes = 0;
};

QTemporaryDir& Folder() {
    static QTemporaryDir folder;
    return folder;
}

// Flushed to disk before it is returned, so that writing back a freshly written gigabyte does
// not run during the timings.
bool WriteFile(const QString& path, const std::vector<std::uint8_t>& bytes) {
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    const auto size = static_cast<qint64>(bytes.size());
    const bool written =
        out.write(reinterpret_cast<const char*>(bytes.data()), size) == size && out.flush();
    return written && ::fdatasync(out.handle()) == 0;
}

// Generated and written once per size: a 1 GiB journal takes seconds to make.
const JournalFile* SampleFile(std::size_t bytes) {
    static std::map<std::size_t, JournalFile> files;
    auto it = files.find(bytes);
    if (it == files.end()) {
        bench::SampleJournal sample = bench::MakeSampleJournal(bytes, kSeed);
        JournalFile file;
        file.path = Folder().filePath(QStringLiteral("sample-%1.dat").arg(bytes));
        file.fileBytes = sample.bytes.size();
        if (!Folder().isValid() || !WriteFile(file.path, sample.bytes)) {
            return nullptr;
        }
        file.decoded = std::move(sample.decoded);
        it = files.emplace(bytes, std::move(file)).first;
    }
    return &it->second;
}

// One line of `length` characters and its line break, words between spaces or none at all.
const JournalFile* LongLineFile(std::size_t length, bool spaces) {
    static std::map<std::pair<std::size_t, bool>, JournalFile> files;
    auto it = files.find({length, spaces});
    if (it == files.end()) {
        JournalFile file;
        file.decoded.reserve(length + 2);
        std::uint64_t word = 0;
        while (file.decoded.size() < length) {
            // Words of 2 to 12 letters, so the rows wrap at different places.
            const std::size_t letters = 2 + word * 7 % 11;
            for (std::size_t i = 0; i < letters && file.decoded.size() < length; ++i) {
                file.decoded.push_back(static_cast<char>('a' + (word + i) % 26));
            }
            if (spaces && file.decoded.size() < length) {
                file.decoded.push_back(' ');
            }
            ++word;
        }
        file.decoded += "\r\n";
        // Letters, spaces and the break are each one unit with a zero high byte.
        std::vector<std::uint8_t> bytes;
        bytes.reserve(file.decoded.size() * 2);
        for (const char c : file.decoded) {
            bytes.push_back(static_cast<std::uint8_t>(c));
            bytes.push_back(0);
        }
        file.path = Folder().filePath(
            QStringLiteral("line-%1-%2.dat").arg(length).arg(spaces ? "spaces" : "solid"));
        file.fileBytes = bytes.size();
        if (!Folder().isValid() || !WriteFile(file.path, bytes)) {
            return nullptr;
        }
        it = files.emplace(std::make_pair(length, spaces), std::move(file)).first;
    }
    return &it->second;
}

// A journal of short Latin lines with no letter the code page lacks, so that its open shows no
// message and runs from start to end on its own, as the user waits for it.
const JournalFile* PlainLinesFile(std::size_t bytes) {
    static std::map<std::size_t, JournalFile> files;
    auto it = files.find(bytes);
    if (it == files.end()) {
        JournalFile file;
        std::vector<std::uint8_t> units;
        units.reserve(bytes + 128);
        for (std::uint64_t line = 0; units.size() < bytes; ++line) {
            const std::string text = std::to_string(line) + " INFO worker flushed the queue\r\n";
            for (const char c : text) {
                units.push_back(static_cast<std::uint8_t>(c));
                units.push_back(0);
            }
            file.decoded += text;
        }
        file.path = Folder().filePath(QStringLiteral("plain-%1.dat").arg(bytes));
        file.fileBytes = units.size();
        if (!Folder().isValid() || !WriteFile(file.path, units)) {
            return nullptr;
        }
        it = files.emplace(bytes, std::move(file)).first;
    }
    return &it->second;
}

// The decoded text in UTF-16, one character per byte, as a bare widget would be given it.
const QString& UnicodeText(const JournalFile& file) {
    static std::map<const JournalFile*, QString> texts;
    auto it = texts.find(&file);
    if (it == texts.end()) {
        QString text(static_cast<qsizetype>(file.decoded.size()), Qt::Uninitialized);
        QChar* to = text.data();
        for (const char c : file.decoded) {
            *to++ = QChar(journal::Cp1251ToUnicode(static_cast<std::uint8_t>(c)));
        }
        it = texts.emplace(&file, std::move(text)).first;
    }
    return it->second;
}

std::unique_ptr<TForm1> ShownForm(platform::Desktop& desktop) {
    auto form = std::make_unique<TForm1>(desktop);
    form->show();
    QCoreApplication::processEvents();
    return form;
}

// What is wrong with the window after opening `file`, or nothing.
std::optional<std::string> OpenedWrongly(const TForm1& form, const BenchDesktop& desktop,
                                         const JournalFile& file) {
    if (desktop.messages.isEmpty() || desktop.messages.back() != QStringLiteral("Finished")) {
        return "the open did not end with \"Finished\": " +
               desktop.messages.join(QStringLiteral(" | ")).toStdString();
    }
    if (form.RE1->content() != file.decoded) {
        return "the viewer's text differs from the generated one";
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

// Opens `file` through the window: the dialog answered with its path, then Open.
bool Open(TForm1& form, BenchDesktop& desktop, const JournalFile& file) {
    desktop.messages.clear();
    desktop.fileAnswers.push_back(file.path);
    form.btnOpenClick();
    WaitForOpen(form);
    return !desktop.messages.isEmpty() && desktop.messages.back() == QStringLiteral("Finished");
}

// From the accepted dialog to the first screen painted: btnOpenClick (mapping, decoding,
// indexing, handing the text to the viewer) and one synchronous paint of the viewer.
void BM_OpenJournal(benchmark::State& state) {
    const JournalFile* file = SampleFile(static_cast<std::size_t>(state.range(0)) * kMiB);
    if (file == nullptr) {
        Fail(state, "cannot write the journal file");
        return;
    }
    for (auto _ : state) {
        BenchDesktop desktop;
        std::unique_ptr<TForm1> form = ShownForm(desktop);
        PaintCounter counter;
        form->RE1->viewport()->installEventFilter(&counter);
        desktop.fileAnswers.push_back(file->path);

        const Clock::time_point start = Clock::now();
        form->btnOpenClick();
        WaitForOpen(*form);
        form->RE1->viewport()->repaint();
        state.SetIterationTime(Seconds(Clock::now() - start));

        if (counter.paints == 0) {
            Fail(state, "the viewer was not painted");
        } else if (const auto wrong = OpenedWrongly(*form, desktop, *file)) {
            Fail(state, *wrong);
        }
        form->RE1->viewport()->removeEventFilter(&counter);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file->fileBytes));
}
BENCHMARK(BM_OpenJournal)
    ->ArgName("mb")
    ->Arg(kSmallMiB)
    ->Arg(10)
    ->Arg(100)
    ->Arg(kHugeMiB)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// A bare QPlainTextEdit of the viewer's size and font: setPlainText and its first paint. At
// 1 GiB it would take minutes, so it stops at 100 MiB.
void BM_OpenPlainTextEdit(benchmark::State& state) {
    const JournalFile* file = SampleFile(static_cast<std::size_t>(state.range(0)) * kMiB);
    if (file == nullptr) {
        Fail(state, "cannot write the journal file");
        return;
    }
    const QString& text = UnicodeText(*file);
    const auto breaks = std::count(file->decoded.begin(), file->decoded.end(), '\n');

    BenchDesktop desktop;
    std::unique_ptr<TForm1> form = ShownForm(desktop);
    const QSize size = form->RE1->size();
    const QFont font = form->RE1->font();
    form.reset();

    for (auto _ : state) {
        auto edit = std::make_unique<QPlainTextEdit>();
        edit->setReadOnly(true);
        edit->setFont(font);
        edit->resize(size);
        edit->show();
        QCoreApplication::processEvents();
        PaintCounter counter;
        edit->viewport()->installEventFilter(&counter);

        const Clock::time_point start = Clock::now();
        edit->setPlainText(text);
        edit->viewport()->repaint();
        state.SetIterationTime(Seconds(Clock::now() - start));

        // Each CR LF makes one block break.
        if (counter.paints == 0) {
            Fail(state, "the widget was not painted");
        } else if (edit->document()->blockCount() != breaks + 1) {
            Fail(state, "the widget holds another number of lines than the text");
        }
        edit->viewport()->removeEventFilter(&counter);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file->fileBytes));
}
BENCHMARK(BM_OpenPlainTextEdit)
    ->ArgName("mb")
    ->Arg(kSmallMiB)
    ->Arg(10)
    ->Arg(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// /proc/self/status fields in kB, e.g. "VmHWM".
std::int64_t StatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(status, line)) {
        if (line.rfind(prefix, 0) == 0) {
            return std::stoll(line.substr(prefix.size()));
        }
    }
    return -1;
}

std::uint64_t Fnv1a(std::string_view text) {
    std::uint64_t hash = 0xCBF29CE484222325u;
    for (const char c : text) {
        hash = (hash ^ static_cast<std::uint8_t>(c)) * 0x100000001B3u;
    }
    return hash;
}

// The child's side of BM_OpenMemory: a fresh process, so that its high-water mark is this
// open's. Prints "key value" lines for the parent.
int MeasureMemory(const QString& path) {
    BenchDesktop desktop;
    std::unique_ptr<TForm1> form = ShownForm(desktop);
    const std::int64_t baseKiB = StatusKiB("VmRSS");
    PaintCounter counter;
    form->RE1->viewport()->installEventFilter(&counter);
    desktop.fileAnswers.push_back(path);

    const Clock::time_point start = Clock::now();
    form->btnOpenClick();
    WaitForOpen(*form);
    form->RE1->viewport()->repaint();
    const double seconds = Seconds(Clock::now() - start);

    const std::int64_t peakKiB = StatusKiB("VmHWM");
    const std::int64_t shownKiB = StatusKiB("VmRSS");
    std::printf("base_kib %lld\npeak_kib %lld\nshown_kib %lld\nseconds %.9f\npaints %d\n",
                static_cast<long long>(baseKiB), static_cast<long long>(peakKiB),
                static_cast<long long>(shownKiB), seconds, counter.paints);
    std::printf("last_message %s\n",
                desktop.messages.isEmpty() ? "" : desktop.messages.back().toUtf8().constData());
    std::printf("content_bytes %zu\ncontent_hash %llu\n", form->RE1->content().size(),
                static_cast<unsigned long long>(Fnv1a(form->RE1->content())));
    std::fflush(stdout);
    form->RE1->viewport()->removeEventFilter(&counter);
    return 0;
}

// Peak and shown resident memory of a fresh process that opens the journal through the window,
// as parts of the file's size. The time is that process's open to first screen.
void BM_OpenMemory(benchmark::State& state) {
    const JournalFile* file = SampleFile(static_cast<std::size_t>(state.range(0)) * kMiB);
    if (file == nullptr) {
        Fail(state, "cannot write the journal file");
        return;
    }
    const std::string expectedBytes = std::to_string(file->decoded.size());
    const std::string expectedHash = std::to_string(Fnv1a(file->decoded));

    std::map<std::string, std::string> report;
    for (auto _ : state) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--measure-memory"), file->path});
        if (!child.waitForFinished(-1) || child.exitStatus() != QProcess::NormalExit ||
            child.exitCode() != 0) {
            Fail(state, "the measuring process failed");
            return;
        }
        report.clear();
        for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
            const qsizetype space = line.indexOf(' ');
            if (space > 0) {
                report[line.left(space).toStdString()] = line.mid(space + 1).toStdString();
            }
        }
        state.SetIterationTime(std::stod(report["seconds"]));
    }

    if (report["last_message"] != "Finished") {
        Fail(state, "the open did not end with \"Finished\": " + report["last_message"]);
    } else if (report["paints"] == "0") {
        Fail(state, "the viewer was not painted");
    } else if (report["content_bytes"] != expectedBytes || report["content_hash"] != expectedHash) {
        Fail(state, "the viewer's text differs from the generated one");
    }
    const auto fileKiB = static_cast<double>(file->fileBytes) / static_cast<double>(kKiB);
    state.counters["peak/file"] = std::stod(report["peak_kib"]) / fileKiB;
    state.counters["shown/file"] = std::stod(report["shown_kib"]) / fileKiB;
    state.counters["base_MiB"] = std::stod(report["base_kib"]) / static_cast<double>(kKiB);
}
BENCHMARK(BM_OpenMemory)
    ->ArgName("mb")
    ->Arg(kSmallMiB)
    ->Arg(kHugeMiB)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// One screen at the very end of a journal, repainted: first_ms is the paint right after
// Ctrl+End, which lays the rows out; the timed ones reuse those layouts.
void BM_PaintAtEnd(benchmark::State& state) {
    const JournalFile* file = SampleFile(static_cast<std::size_t>(state.range(0)) * kMiB);
    if (file == nullptr) {
        Fail(state, "cannot write the journal file");
        return;
    }
    BenchDesktop desktop;
    std::unique_ptr<TForm1> form = ShownForm(desktop);
    if (!Open(*form, desktop, *file)) {
        Fail(state, "the journal did not open");
        return;
    }
    viewer::JournalViewer* viewer = form->RE1;
    viewer->setFocus();
    Clock::time_point start = Clock::now();
    QTest::keyClick(viewer, Qt::Key_End, Qt::ControlModifier);
    viewer->viewport()->repaint();
    const double first = Seconds(Clock::now() - start);
    if (viewer->endOfVisibleText() != viewer->textLength()) {
        Fail(state, "Ctrl+End did not bring the end of the text on screen");
        return;
    }

    double slowest = 0;
    for (auto _ : state) {
        start = Clock::now();
        viewer->viewport()->repaint();
        const double seconds = Seconds(Clock::now() - start);
        slowest = std::max(slowest, seconds);
        state.SetIterationTime(seconds);
    }
    state.counters["first_ms"] = first * 1e3;
    state.counters["max_ms"] = slowest * 1e3;
    if (const auto wrong = OpenedWrongly(*form, desktop, *file)) {
        Fail(state, *wrong);
    }
}
BENCHMARK(BM_PaintAtEnd)
    ->ArgName("mb")
    ->Arg(kSmallMiB)
    ->Arg(kHugeMiB)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Page Down through one long line, each press with its paint. At the end the journal is opened
// again, untimed, so every timed page lays out rows the viewer has not laid out before.
void BM_PageDownLongLine(benchmark::State& state, bool spaces) {
    const JournalFile* file = LongLineFile(static_cast<std::size_t>(state.range(0)) * kKiB, spaces);
    if (file == nullptr) {
        Fail(state, "cannot write the journal file");
        return;
    }
    BenchDesktop desktop;
    std::unique_ptr<TForm1> form = ShownForm(desktop);
    viewer::JournalViewer* viewer = form->RE1;
    const auto reopen = [&] {
        if (!Open(*form, desktop, *file)) {
            return false;
        }
        viewer->setFocus();
        viewer->viewport()->repaint();
        return true;
    };
    if (!reopen()) {
        Fail(state, "the journal did not open");
        return;
    }
    if (const auto wrong = OpenedWrongly(*form, desktop, *file)) {
        Fail(state, *wrong);
        return;
    }

    double slowest = 0;
    std::int64_t passes = 0;
    for (auto _ : state) {
        if (viewer->endOfVisibleText() == viewer->textLength()) {
            if (!reopen()) {
                Fail(state, "the journal did not open again");
                return;
            }
            ++passes;
        }
        const std::int64_t before = viewer->firstVisiblePosition();
        const Clock::time_point start = Clock::now();
        QTest::keyClick(viewer, Qt::Key_PageDown);
        viewer->viewport()->repaint();
        const double seconds = Seconds(Clock::now() - start);
        slowest = std::max(slowest, seconds);
        state.SetIterationTime(seconds);
        if (viewer->firstVisiblePosition() <= before) {
            Fail(state, "Page Down did not move down the line");
            return;
        }
    }
    state.counters["max_ms"] = slowest * 1e3;
    state.counters["passes"] = static_cast<double>(passes);

    QTest::keyClick(viewer, Qt::Key_End, Qt::ControlModifier);
    viewer->viewport()->repaint();
    if (viewer->endOfVisibleText() != viewer->textLength()) {
        Fail(state, "Ctrl+End did not bring the end of the line on screen");
    }
}
BENCHMARK_CAPTURE(BM_PageDownLongLine, spaces, true)
    ->ArgName("kb")
    ->Arg(kSmallLineKiB)
    ->Arg(kLongLineKiB)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PageDownLongLine, no_spaces, false)
    ->ArgName("kb")
    ->Arg(kSmallLineKiB)
    ->Arg(kLongLineKiB)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// --- Copy ---------------------------------------------------------------------------------

// The UTF-8 a copy of the whole text must paste as, worked out a byte at a time: its size and
// hash.
struct PasteCheck {
    std::uint64_t size = 0;
    std::uint64_t hash = 0;
};

const PasteCheck& ExpectedPaste(const JournalFile& file) {
    static std::map<const JournalFile*, PasteCheck> checks;
    auto it = checks.find(&file);
    if (it == checks.end()) {
        PasteCheck check;
        check.hash = 0xCBF29CE484222325u;
        const auto add = [&check](unsigned byte) {
            check.hash = (check.hash ^ byte) * 0x100000001B3u;
            ++check.size;
        };
        const std::string_view text = file.decoded;
        std::string form;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                continue;
            }
            const char16_t ch = text[i] == '\r'
                                    ? u'\n'
                                    : journal::Cp1251ToUnicode(static_cast<std::uint8_t>(text[i]));
            form.clear();
            AppendUtf8(ch, form);
            for (const char byte : form) add(static_cast<std::uint8_t>(byte));
        }
        it = checks.emplace(&file, check).first;
    }
    return it->second;
}

double Median(std::vector<double> values);

// A plain journal opened, then saved as RTF, each as the window does it with a heartbeat
// running: max_open_stall_ms and max_save_stall_ms are the longest the window stood still.
// The time is the open's, from the accepted dialog to "Finished".
void BM_OpenAndSaveStall(benchmark::State& state) {
    const JournalFile* file = PlainLinesFile(static_cast<std::size_t>(state.range(0)) * kMiB);
    if (file == nullptr) {
        Fail(state, "cannot write the journal file");
        return;
    }
    const QString saved = Folder().filePath(QStringLiteral("saved.rtf"));
    std::vector<double> openStalls;
    std::vector<double> saveStalls;
    for (auto _ : state) {
        BenchDesktop desktop;
        std::unique_ptr<TForm1> form = ShownForm(desktop);
        desktop.fileAnswers.push_back(file->path);
        Clock::time_point start;
        Clock::time_point end;
        openStalls.push_back(MaxStallMs(
            *form,
            [&] {
                start = Clock::now();
                form->btnOpenClick();
            },
            [&] {
                // Stamped when the open is first seen ended; the heartbeat runs on a while.
                if (end == Clock::time_point{} && start != Clock::time_point{} &&
                    !form->IsOpening()) {
                    end = Clock::now();
                }
                return end != Clock::time_point{};
            }));
        state.SetIterationTime(Seconds(end - start));
        if (std::optional<std::string> wrong = OpenedWrongly(*form, desktop, *file)) {
            Fail(state, *wrong);
            return;
        }
        desktop.messages.clear();
        desktop.fileAnswers.push_back(saved);
        saveStalls.push_back(MaxStallMs(
            *form, [&] { form->btnSaveClick(); }, [&] { return !form->IsSaving(); }));
        if (!desktop.messages.isEmpty() ||
            QFileInfo(saved).size() < static_cast<qint64>(file->decoded.size())) {
            Fail(state, "the save did not write the document");
            return;
        }
    }
    state.counters["max_open_stall_ms"] = Median(openStalls);
    state.counters["max_save_stall_ms"] = Median(saveStalls);
}
BENCHMARK(BM_OpenAndSaveStall)
    ->ArgName("mb")
    ->Arg(kSmallMiB)
    ->Arg(kHugeMiB)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// `cat` of the plain journal that BM_OpenAndSaveStall opens: its bytes read once through a
// 128 KiB buffer, warm in the page cache, for the open's ratio to it in the same run.
void BM_CatPlainJournal(benchmark::State& state) {
    const JournalFile* file = PlainLinesFile(static_cast<std::size_t>(state.range(0)) * kMiB);
    QFile in(file == nullptr ? QString() : file->path);
    if (file == nullptr || !in.open(QIODevice::ReadOnly)) {
        Fail(state, "cannot read the journal file");
        return;
    }
    std::vector<char> buffer(128 * kKiB);
    for (auto _ : state) {
        in.seek(0);
        const Clock::time_point start = Clock::now();
        std::uint64_t total = 0;
        for (qint64 got; (got = in.read(buffer.data(), static_cast<qint64>(buffer.size()))) > 0;) {
            total += static_cast<std::uint64_t>(got);
        }
        state.SetIterationTime(Seconds(Clock::now() - start));
        if (total != file->fileBytes) {
            Fail(state,
                 "read " + std::to_string(total) + " bytes of " + std::to_string(file->fileBytes));
            return;
        }
    }
}
BENCHMARK(BM_CatPlainJournal)
    ->ArgName("mb")
    ->Arg(kSmallMiB)
    ->Arg(kHugeMiB)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Esc 200 ms into the open of a plain journal: the time from the key to the journal shown
// before being back, with the controls enabled again (esc_to_back_ms, the median).
void BM_EscapeDuringOpen(benchmark::State& state) {
    const JournalFile* file = PlainLinesFile(static_cast<std::size_t>(state.range(0)) * kMiB);
    if (file == nullptr) {
        Fail(state, "cannot write the journal file");
        return;
    }
    std::vector<double> backs;
    for (auto _ : state) {
        BenchDesktop desktop;
        std::unique_ptr<TForm1> form = ShownForm(desktop);
        form->RE1->setText(std::string("the journal shown before"));
        desktop.fileAnswers.push_back(file->path);
        form->btnOpenClick();
        const Clock::time_point opened = Clock::now();
        while (form->IsOpening() && Clock::now() - opened < std::chrono::milliseconds(200)) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        const Clock::time_point escape = Clock::now();
        QTest::keyClick(form->windowHandle(), Qt::Key_Escape);
        while (form->IsOpening()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        const double back = Seconds(Clock::now() - escape);
        state.SetIterationTime(back);
        backs.push_back(back);
        const bool cancelled =
            desktop.messages.isEmpty() && form->RE1->content() == "the journal shown before";
        // A small journal may be done before the key: then it must have ended as usual.
        if (!cancelled && OpenedWrongly(*form, desktop, *file)) {
            Fail(state, "neither cancelled nor opened whole");
            return;
        }
        if (!form->btnOpen->isEnabled()) {
            Fail(state, "Open stays disabled after Esc");
            return;
        }
    }
    state.counters["esc_to_back_ms"] = Median(backs) * 1e3;
}
BENCHMARK(BM_EscapeDuringOpen)
    ->ArgName("mb")
    ->Arg(kSmallMiB)
    ->Arg(kHugeMiB)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The copy as the viewer made it before: the selection's QString built a character at a time
// and handed to the clipboard whole.
void CopyEagerly(const viewer::JournalViewer& viewer) {
    // Read in place, as the text was then: content() would make a copy, and a view into that
    // copy would outlive it.
    journal::TextReader reader(viewer.journalText().store);
    const auto start = static_cast<std::uint64_t>(viewer.selectionStart());
    const std::string_view bytes =
        reader.read(start, start + static_cast<std::uint64_t>(viewer.selectionLength()));
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (std::size_t i = 0; i < bytes.size();) {
        if (bytes[i] == '\r' || bytes[i] == '\n') {
            text += QLatin1Char('\n');
            i += bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n' ? 2u : 1u;
        } else {
            text += QChar(journal::Cp1251ToUnicode(static_cast<std::uint8_t>(bytes[i])));
            ++i;
        }
    }
    QGuiApplication::clipboard()->setText(text);
}

enum class CopyWay { Lazy, Eager };

// Ctrl+A, then the copy: Ctrl+C to the viewer, or the eager copy of before.
void SelectAllAndCopy(viewer::JournalViewer& viewer, CopyWay way) {
    QTest::keyClick(&viewer, Qt::Key_A, Qt::ControlModifier);
    if (way == CopyWay::Lazy) {
        QTest::keyClick(&viewer, Qt::Key_C, Qt::ControlModifier);
    } else {
        CopyEagerly(viewer);
    }
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// Ctrl+A, Ctrl+C on a whole journal: the time is the copy's on the GUI thread. make_ms is what
// a paste costs when another program asks for the text (QMimeData::data, as the xcb clipboard
// asks), make_MBps its speed over the journal's text; both medians. keys_stall_ms is the
// longest the event loop stood still for the two keys, paste_stall_ms for one paste. A big
// paste is made beside the window, which goes on repainting but takes no input for make_ms.
void BM_CopyAll(benchmark::State& state, CopyWay way) {
    const JournalFile* file = SampleFile(static_cast<std::size_t>(state.range(0)) * kMiB);
    if (file == nullptr) {
        Fail(state, "cannot write the journal file");
        return;
    }
    const PasteCheck& expected = ExpectedPaste(*file);
    BenchDesktop desktop;
    std::unique_ptr<TForm1> form = ShownForm(desktop);
    if (!Open(*form, desktop, *file)) {
        Fail(state, "the journal did not open");
        return;
    }
    viewer::JournalViewer* viewer = form->RE1;
    viewer->setFocus();
    QClipboard* clipboard = QGuiApplication::clipboard();
    bool copied = false;
    const double keysStall = MaxStallMs(
        *viewer,
        [viewer, way, &copied] {
            SelectAllAndCopy(*viewer, way);
            copied = true;
        },
        [&copied] { return copied; });
    qsizetype stallPasted = -1;
    const double pasteStall = MaxStallMs(
        *viewer,
        [clipboard, &stallPasted] {
            stallPasted = clipboard->mimeData()->data(QStringLiteral("text/plain")).size();
        },
        [&stallPasted] { return stallPasted >= 0; });
    if (static_cast<std::uint64_t>(stallPasted) != expected.size) {
        Fail(state, "the paste timed for its stall gave " + std::to_string(stallPasted) +
                        " bytes, expected " + std::to_string(expected.size));
        return;
    }

    std::vector<double> copies;
    std::vector<double> makes;
    for (auto _ : state) {
        clipboard->clear();
        Clock::time_point start = Clock::now();
        SelectAllAndCopy(*viewer, way);
        const double copy = Seconds(Clock::now() - start);
        state.SetIterationTime(copy);
        copies.push_back(copy);

        start = Clock::now();
        const QByteArray pasted = clipboard->mimeData()->data(QStringLiteral("text/plain"));
        makes.push_back(Seconds(Clock::now() - start));
        if (static_cast<std::uint64_t>(pasted.size()) != expected.size) {
            Fail(state, "the pasted text has " + std::to_string(pasted.size()) +
                            " bytes, expected " + std::to_string(expected.size));
            return;
        }
        if (makes.size() == 1 &&
            Fnv1a(std::string_view(pasted.constData(), static_cast<std::size_t>(pasted.size()))) !=
                expected.hash) {
            Fail(state, "the pasted text differs from the journal's");
            return;
        }
    }
    clipboard->clear();
    const double make = Median(makes);
    state.counters["copy_us"] = Median(copies) * 1e6;
    state.counters["make_ms"] = make * 1e3;
    state.counters["make_MBps"] = static_cast<double>(file->decoded.size()) / 1e6 / make;
    state.counters["utf8_MB"] = static_cast<double>(expected.size) / 1e6;
    state.counters["keys_stall_ms"] = keysStall;
    state.counters["paste_stall_ms"] = pasteStall;
}
BENCHMARK_CAPTURE(BM_CopyAll, lazy, CopyWay::Lazy)
    ->ArgName("mb")
    ->Arg(kSmallMiB)
    ->Arg(100)
    ->Arg(kHugeMiB)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
// The copy of before, up to 100 MiB: at 1 GiB it stood still for seconds.
BENCHMARK_CAPTURE(BM_CopyAll, eager, CopyWay::Eager)
    ->ArgName("mb")
    ->Arg(kSmallMiB)
    ->Arg(100)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// The pairs each run ends with the ratio of.
std::vector<bench::RatioReporter::Pair> RatioPairs() {
    std::vector<bench::RatioReporter::Pair> pairs;
    for (const std::int64_t mib : {kSmallMiB, std::int64_t{10}, std::int64_t{100}}) {
        const std::string size = "/mb:" + std::to_string(mib) + "/manual_time";
        pairs.push_back({"BM_OpenJournal" + size, "BM_OpenPlainTextEdit" + size});
    }
    for (const std::int64_t mib : {kSmallMiB, std::int64_t{100}}) {
        const std::string size = "/mb:" + std::to_string(mib) + "/iterations:5/manual_time";
        pairs.push_back({"BM_CopyAll/lazy" + size, "BM_CopyAll/eager" + size});
    }
    for (const std::int64_t mib : {kSmallMiB, kHugeMiB}) {
        const std::string size = "/mb:" + std::to_string(mib) + "/iterations:3/manual_time";
        pairs.push_back({"BM_OpenAndSaveStall" + size, "BM_CatPlainJournal" + size});
    }
    return pairs;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--measure-memory") == 0) {
        return MeasureMemory(QString::fromLocal8Bit(argv[2]));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    bench::RatioReporter reporter(RatioPairs());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return failed ? 1 : 0;
}
