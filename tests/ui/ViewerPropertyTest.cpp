// Random texts and random input against the main window's viewer, with what must always hold
// checked after every event, on a text kept in memory and on one decoded again from a journal
// block by block. The input searches too: terms typed into the search field, Enter, F3, Shift+F3
// and Esc, each search checked against a plain search of the text done here. And the journal
// grows: journal bytes are appended at random points, some cut inside a unit, a marker or a CR LF
// that the next append completes, and the window shows the text grown; what it shows is checked
// against the whole journal decoded again here.
// A failure prints its seed, the text's recipe and the events so far, then drops events while the
// same check still fails and prints what is left.
//
// QUILLMERE_SEED replays a run; QUILLMERE_PROPERTY_SECONDS sets how long to keep trying new runs
// (20 s by default); QUILLMERE_SHRINK_SECONDS bounds the shrinking (20 s by default);
// QUILLMERE_PROPERTY_STRICT=1 fails on the faults that are known and waiting for a fix too.

#include <QApplication>
#include <QClipboard>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "HeldJob.h"
#include "journal/Cp1251.h"
#include "journal/JournalDecoder.h"
#include "journal/JournalGrowth.h"
#include "journal/JournalText.h"
#include "journal/ScannedJournal.h"
#include "journal/TestSeed.h"
#include "support/Eventually.h"
#include "support/JournalInMemory.h"
#include "support/ScriptedDesktop.h"
#include "ui/JournalSearching.h"
#include "ui/TForm1.h"
#include "viewer/JournalViewer.h"
#include "viewer/WordRule.h"

namespace {

using viewer::JournalViewer;
using Rng = std::mt19937_64;
using Clock = std::chrono::steady_clock;

// Faults that are known and waiting for a fix: counted and shown, not failed, unless strict.
// Each name is the check that sees it.
const std::set<std::string> kKnownFaults = {};

bool Strict() {
    const char* strict = std::getenv("QUILLMERE_PROPERTY_STRICT");
    return strict != nullptr && std::string(strict) == "1";
}

double EnvSeconds(const char* name, double fallback) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::stod(value) : fallback;
}

std::int64_t Pick(Rng& rng, std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(rng);
}

int PickInt(Rng& rng, int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(rng);
}

bool Chance(Rng& rng, int percent) {
    return PickInt(rng, 0, 99) < percent;
}

// --- Texts --------------------------------------------------------------------------------

struct Text {
    std::string bytes;
    std::string recipe;
};

std::string Breaks(Rng& rng, int count) {
    static const char* const kBreaks[] = {"\r", "\n", "\r\n", "\n\r"};
    std::string text;
    for (int i = 0; i < count; ++i) text += kBreaks[PickInt(rng, 0, 3)];
    return text;
}

// Bytes that lay out oddly: tabs, control bytes, the undefined 0x98, no-break space, soft hyphen.
char OddByte(Rng& rng) {
    static const unsigned char kOdd[] = {'\t', 0x01, 0x07, 0x0B, 0x0C, 0x1B, 0x1F, 0x7F,
                                         0x98, 0xA0, 0xAD, ' ',  'a',  0xC6, 0xFF, '_'};
    return static_cast<char>(kOdd[PickInt(rng, 0, static_cast<int>(sizeof kOdd) - 1)]);
}

std::string Word(Rng& rng) {
    std::string word(static_cast<std::size_t>(PickInt(rng, 1, 12)), 'w');
    for (char& ch : word)
        ch = static_cast<char>(Chance(rng, 20) ? 0xE0 + PickInt(rng, 0, 31)
                                               : 'a' + PickInt(rng, 0, 25));
    return word;
}

// A line of `size` bytes, with no break in it, in one of a few shapes around the cut rule.
std::string Line(Rng& rng, std::size_t size, std::string& shape) {
    std::string line;
    switch (PickInt(rng, 0, 4)) {
        case 0:
            shape = "x";
            return std::string(size, 'x');
        case 1: {
            shape = "words";
            while (line.size() < size) line += Word(rng) + ' ';
            line.resize(size);
            return line;
        }
        case 2: {
            // One space only, somewhere near the first cut.
            shape = "one-space";
            line.assign(size, 'y');
            const auto at = static_cast<std::size_t>(Pick(rng, 4096 - 520, 4098) %
                                                     static_cast<std::int64_t>(size));
            line[at] = ' ';
            return line;
        }
        case 3:
            shape = "odd";
            line.resize(size);
            for (char& ch : line) ch = OddByte(rng);
            return line;
        default:
            shape = Chance(rng, 50) ? "tabs" : "spaces";
            return std::string(size, shape == "tabs" ? '\t' : ' ');
    }
}

std::string Fragment(Rng& rng, std::string& recipe) {
    switch (PickInt(rng, 0, 7)) {
        case 0:
            recipe += "empty";
            return {};
        case 1: {
            const char byte = static_cast<char>(PickInt(rng, 0, 255));
            recipe += "byte(" + std::to_string(static_cast<unsigned char>(byte)) + ")";
            return std::string(1, byte);
        }
        case 2: {
            const int count = PickInt(rng, 1, 40);
            recipe += "breaks(" + std::to_string(count) + ")";
            return Breaks(rng, count);
        }
        case 3:
        case 4: {
            static const std::size_t kSizes[] = {4095, 4096, 4097, 8400, 8192, 4096 * 3 + 1};
            std::size_t size = kSizes[PickInt(rng, 0, 5)];
            if (Chance(rng, 10)) size = std::size_t{1} << 20;
            std::string shape;
            std::string line = Line(rng, size, shape);
            recipe += "line(" + std::to_string(size) + "," + shape + ")";
            return line;
        }
        case 5: {
            std::string text;
            const int size = PickInt(rng, 1, 300);
            for (int i = 0; i < size; ++i) {
                text += Chance(rng, 8) ? Breaks(rng, 1) : std::string(1, OddByte(rng));
            }
            recipe += "odd(" + std::to_string(size) + ")";
            return text;
        }
        case 6: {
            const int lines = PickInt(rng, 500, 20000);
            std::string text;
            for (int i = 0; i < lines; ++i) {
                const int length = PickInt(rng, 0, 12);
                for (int j = 0; j < length; ++j) text += static_cast<char>('a' + j);
                text += Breaks(rng, 1);
            }
            recipe += "short-lines(" + std::to_string(lines) + ")";
            return text;
        }
        default: {
            std::string text;
            const int words = PickInt(rng, 1, 400);
            for (int i = 0; i < words; ++i) {
                text += Word(rng);
                text += Chance(rng, 10) ? Breaks(rng, 1) : " ";
            }
            recipe += "prose(" + std::to_string(words) + ")";
            return text;
        }
    }
}

Text MakeText(Rng& rng) {
    Text text;
    const int fragments = Chance(rng, 50) ? 1 : PickInt(rng, 2, 4);
    for (int i = 0; i < fragments; ++i) {
        if (i > 0) {
            const int breaks = PickInt(rng, 0, 2);
            text.bytes += Breaks(rng, breaks);
            text.recipe += "+" + std::to_string(breaks) + "br+";
        }
        text.bytes += Fragment(rng, text.recipe);
    }
    return text;
}

// Where the viewer reads the text from.
enum class Store { InMemory, OnDemand };

// The text of a run as the viewer is given it.
struct Shown {
    // What the viewer must show: for a journal, the text up to its first zero.
    std::string bytes;
    Store store = Store::InMemory;
    // The journal's bytes a block is scanned in, and decoded from for a text decoded on demand.
    std::size_t window = 0;

    // A text in memory with a zero in it is shown from a string, as no journal's text could be:
    // it has no journal to grow.
    bool FromJournal() const {
        return store == Store::OnDemand || bytes.find('\0') == std::string::npos;
    }

    std::string Describe() const {
        if (!FromJournal()) return "in memory, with no journal";
        return std::string(store == Store::InMemory ? "in memory, scanned "
                                                    : "decoded on demand, ") +
               std::to_string(window) + " journal bytes a block";
    }
};

// Windows from the smallest up, so that the viewer's reads meet block edges anywhere: chosen by
// the seed, and no smaller than keeps a text to about a thousand blocks, so that a run of a
// megabyte line stays quick.
Shown ShownOf(const Text& text, Store store, std::uint32_t seed) {
    static const std::size_t kWindows[] = {2, 3, 7, 64, 1001, 4096, 65537};
    const std::size_t journalBytes = 1 + 2 * text.bytes.size();
    const std::size_t window = std::max(kWindows[seed % std::size(kWindows)], journalBytes / 1024);
    if (store == Store::InMemory) return {text.bytes, store, window};
    return {text.bytes.substr(0, text.bytes.find('\0')), store, window};
}

// --- What the text says, worked out from its bytes ----------------------------------------

bool SplitsCrLf(const std::string& text, std::int64_t pos) {
    const auto at = static_cast<std::size_t>(pos);
    return pos > 0 && at < text.size() && text[at - 1] == '\r' && text[at] == '\n';
}

// `count` caret steps on from `pos`, a CR LF being one.
std::int64_t StepsForward(const std::string& text, std::int64_t pos, std::int64_t count) {
    auto at = static_cast<std::size_t>(pos);
    for (std::int64_t i = 0; i < count && at < text.size(); ++i) {
        at += text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n' ? 2u : 1u;
    }
    return static_cast<std::int64_t>(at);
}

std::int64_t StepsBack(const std::string& text, std::int64_t pos, std::int64_t count) {
    auto at = static_cast<std::size_t>(pos);
    for (std::int64_t i = 0; i < count && at > 0; ++i) {
        at -= at >= 2 && text[at - 1] == '\n' && text[at - 2] == '\r' ? 2u : 1u;
    }
    return static_cast<std::int64_t>(at);
}

// What Ctrl+C must give for these bytes: each CR LF, lone CR and lone LF one LF.
QString CopyOf(std::string_view bytes) {
    QString text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' || bytes[i] == '\n') {
            if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
            text += QLatin1Char('\n');
        } else {
            text += QChar(journal::Cp1251ToUnicode(static_cast<std::uint8_t>(bytes[i])));
        }
    }
    return text;
}

bool IsWordByte(char byte) {
    const QChar ch(journal::Cp1251ToUnicode(static_cast<std::uint8_t>(byte)));
    return ch.isLetterOrNumber() || ch == QLatin1Char('_');
}

// Where Ctrl+Right, or Ctrl+Left, takes the caret from `pos`: past the rest of a word and what
// follows it up to the next word, or back over what lies between words to a word's start; a
// move reads no further than its reach, and does not stop inside a CR LF.
std::int64_t WordStep(const std::string& text, std::int64_t pos, bool forward) {
    const auto reach = static_cast<std::int64_t>(viewer::kWordMoveReach);
    const auto word = [&text](std::int64_t at) { return IsWordByte(text[std::size_t(at)]); };
    std::int64_t at = pos;
    if (forward) {
        const std::int64_t end = std::min(static_cast<std::int64_t>(text.size()), pos + reach);
        while (at < end && word(at)) ++at;
        while (at < end && !word(at)) ++at;
        if (SplitsCrLf(text, at)) ++at;
    } else {
        const std::int64_t begin = std::max<std::int64_t>(0, pos - reach);
        while (at > begin && !word(at - 1)) --at;
        while (at > begin && word(at - 1)) --at;
        if (SplitsCrLf(text, at)) --at;
    }
    return at;
}

// --- Searching, done plainly --------------------------------------------------------------

// The small letter of each byte, worked out from the characters the code page stands for.
std::uint8_t FoldCase(std::uint8_t byte) {
    static const std::array<std::uint8_t, 256> kFold = [] {
        std::array<std::uint8_t, 256> fold{};
        for (unsigned b = 0; b < 256; ++b) {
            const QChar lower =
                QChar(journal::Cp1251ToUnicode(static_cast<std::uint8_t>(b))).toLower();
            fold[b] =
                journal::UnicodeToCp1251(lower.unicode()).value_or(static_cast<std::uint8_t>(b));
        }
        return fold;
    }();
    return kFold[byte];
}

std::string Folded(std::string_view bytes) {
    std::string folded(bytes);
    for (char& ch : folded) ch = static_cast<char>(FoldCase(static_cast<std::uint8_t>(ch)));
    return folded;
}

// The byte in the other letter case, or the byte itself when it has none.
char OtherCase(char byte) {
    const auto b = static_cast<std::uint8_t>(byte);
    if (FoldCase(b) != b) return static_cast<char>(FoldCase(b));
    for (unsigned other = 0; other < 256; ++other) {
        if (other != b && FoldCase(static_cast<std::uint8_t>(other)) == b) {
            return static_cast<char>(other);
        }
    }
    return byte;
}

// Bytes a user can type into the search field: no control bytes, no undefined byte, no soft
// hyphen.
bool Typeable(char byte) {
    const auto b = static_cast<std::uint8_t>(byte);
    return b >= 0x20 && b != 0x7F && b != 0x98 && b != 0xAD;
}

QString UnicodeOf(std::string_view bytes) {
    QString text;
    for (const char byte : bytes) {
        text += QChar(journal::Cp1251ToUnicode(static_cast<std::uint8_t>(byte)));
    }
    return text;
}

// The term the window searches for: what was typed, without the blanks around it.
std::string Trimmed(const std::string& typed) {
    std::size_t begin = 0;
    std::size_t end = typed.size();
    while (begin < end && static_cast<std::uint8_t>(typed[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<std::uint8_t>(typed[end - 1]) <= 0x20) --end;
    return typed.substr(begin, end - begin);
}

std::string Hex(std::string_view bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char byte : bytes) {
        const auto b = static_cast<std::uint8_t>(byte);
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

std::string FromHex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return bytes;
}

// The keys that search, and how a search ends.
enum SearchKey { kEnter, kF3, kShiftF3 };
const char* const kSearchKeyNames[] = {"enter", "f3", "s-f3"};
enum SearchEnd {
    kRunsOut,              // it runs to its end
    kEscWhileHeld,         // Esc while it is held at its first look at whether to go on
    kEscAfterThreadEnded,  // Esc once its thread has ended, before the window heard of it
};

// --- What is appended to a journal -------------------------------------------------------

// A piece of journal bytes, in step: Latin and Cyrillic units, line breaks as units or as
// markers; now and then a Cyrillic unit that cannot be decoded, or a lone byte that puts the scan
// out of step.
std::string JournalPiece(Rng& rng) {
    const int choice = PickInt(rng, 0, 99);
    if (choice < 12) return journal_test::LatinUnits("\r\n");
    if (choice < 18) return journal_test::LatinUnits(Chance(rng, 50) ? "\r" : "\n");
    if (choice < 24) return journal_test::LineFeedMarker();
    if (choice < 30) return journal_test::ReturnMarker();
    if (choice < 45) {
        std::string units;
        for (int i = PickInt(rng, 1, 8); i > 0; --i) {
            units +=
                journal_test::CyrillicUnit(static_cast<std::uint8_t>(PickInt(rng, 0x10, 0x4F)));
        }
        return units;
    }
    if (choice < 47) {
        return journal_test::CyrillicUnit(static_cast<std::uint8_t>(
            Chance(rng, 50) ? PickInt(rng, 0x50, 0xFF) : PickInt(rng, 0, 0x0F)));
    }
    if (choice < 49) return std::string(1, static_cast<char>(PickInt(rng, 0, 255)));
    if (choice < 52) {
        // A long run, so that a last line grows past where a long line is cut.
        std::string shape;
        return journal_test::LatinUnits(
            Line(rng, static_cast<std::size_t>(PickInt(rng, 100, 1500)), shape));
    }
    if (choice < 60) return journal_test::LatinUnits(std::string(1, OddByte(rng)));
    return journal_test::LatinUnits(Word(rng) + (Chance(rng, 70) ? " " : ""));
}

// --- Events -------------------------------------------------------------------------------

enum class Kind {
    Key,          // a: index into kKeys, b: 1 with Shift
    Press,        // a, b: point; c: 1 with Shift
    Move,         // a, b: point, the button held if it is
    Release,      // a, b: point
    DoubleClick,  // a, b: point
    Wheel,        // a: angle delta
    BarAction,    // a: QAbstractSlider::SliderAction
    BarValue,     // a: value; b: 1 through setSliderPosition, 0 through setValue
    Resize,       // a, b: size of the whole widget
    Font,         // a: pixel size
    Select,       // a: start, b: length
    Probe,        // a: characters from the start, or from the end when negative
    Paint,
    AutoScroll,  // waits for the drag past an edge to scroll
    Term,        // term: the bytes typed into the search field, in place of what it held
    Search,      // a: SearchKey; b: SearchEnd
    Escape,      // Esc with no search under way
    Append,      // term: the journal bytes appended, after which the window shows the text grown
};

struct Key {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

const Key kKeys[] = {
    {"Left", Qt::Key_Left, Qt::NoModifier},
    {"Right", Qt::Key_Right, Qt::NoModifier},
    {"Up", Qt::Key_Up, Qt::NoModifier},
    {"Down", Qt::Key_Down, Qt::NoModifier},
    {"Home", Qt::Key_Home, Qt::NoModifier},
    {"End", Qt::Key_End, Qt::NoModifier},
    {"PgUp", Qt::Key_PageUp, Qt::NoModifier},
    {"PgDn", Qt::Key_PageDown, Qt::NoModifier},
    {"C-Home", Qt::Key_Home, Qt::ControlModifier},
    {"C-End", Qt::Key_End, Qt::ControlModifier},
    {"C-Right", Qt::Key_Right, Qt::ControlModifier},
    {"C-Left", Qt::Key_Left, Qt::ControlModifier},
    {"C-A", Qt::Key_A, Qt::ControlModifier},
    {"C-C", Qt::Key_C, Qt::ControlModifier},
};
enum KeyIndex {
    kLeft,
    kRight,
    kUp,
    kDown,
    kHome,
    kEnd,
    kPgUp,
    kPgDn,
    kDocHome,
    kDocEnd,
    kWordRight,
    kWordLeft,
    kAll,
    kCopy
};
constexpr int kKeyCount = static_cast<int>(sizeof kKeys / sizeof kKeys[0]);

struct Event {
    Kind kind;
    std::int64_t a = 0;
    std::int64_t b = 0;
    std::int64_t c = 0;
    std::string term = {};
};

std::string Describe(const Event& e) {
    std::ostringstream out;
    switch (e.kind) {
        case Kind::Key:
            out << (e.b != 0 ? "S-" : "") << kKeys[e.a].name;
            break;
        case Kind::Press:
            out << (e.c != 0 ? "S-" : "") << "press(" << e.a << ',' << e.b << ')';
            break;
        case Kind::Move:
            out << "move(" << e.a << ',' << e.b << ')';
            break;
        case Kind::Release:
            out << "release(" << e.a << ',' << e.b << ')';
            break;
        case Kind::DoubleClick:
            out << "dbl(" << e.a << ',' << e.b << ')';
            break;
        case Kind::Wheel:
            out << "wheel(" << e.a << ')';
            break;
        case Kind::BarAction:
            out << "bar-action(" << e.a << ')';
            break;
        case Kind::BarValue:
            out << (e.b != 0 ? "slider(" : "bar-value(") << e.a << ')';
            break;
        case Kind::Resize:
            out << "resize(" << e.a << 'x' << e.b << ')';
            break;
        case Kind::Font:
            out << "font(" << e.a << "px)";
            break;
        case Kind::Select:
            out << "select(" << e.a << ',' << e.b << ')';
            break;
        case Kind::Probe:
            out << "probe(" << e.a << ')';
            break;
        case Kind::Paint:
            out << "paint";
            break;
        case Kind::AutoScroll:
            out << "autoscroll";
            break;
        case Kind::Term:
            out << "term(" << Hex(e.term) << ')';
            break;
        case Kind::Search:
            out << kSearchKeyNames[e.a] << '(' << e.b << ')';
            break;
        case Kind::Escape:
            out << "esc";
            break;
        case Kind::Append:
            out << "append(" << Hex(e.term) << ')';
            break;
    }
    return out.str();
}

std::string Describe(const std::vector<Event>& events) {
    std::string log;
    for (std::size_t i = 0; i < events.size(); ++i) {
        log += (i % 12 == 0 ? "\n  " : " ") + Describe(events[i]);
    }
    return log;
}

// Reads back what Describe wrote, so that a shrunk list can be replayed as it was printed.
std::vector<Event> Parse(const std::string& log) {
    std::vector<Event> events;
    std::istringstream in(log);
    for (std::string token; in >> token;) {
        if (token.rfind("term(", 0) == 0) {
            events.push_back({Kind::Term, 0, 0, 0, FromHex(token.substr(5, token.size() - 6))});
            continue;
        }
        if (token.rfind("append(", 0) == 0) {
            events.push_back({Kind::Append, 0, 0, 0, FromHex(token.substr(7, token.size() - 8))});
            continue;
        }
        bool searchKey = false;
        for (int k = kEnter; k <= kShiftF3; ++k) {
            const std::string name = std::string(kSearchKeyNames[k]) + "(";
            if (token.rfind(name, 0) == 0) {
                events.push_back({Kind::Search, k, std::stoll(token.substr(name.size()))});
                searchKey = true;
            }
        }
        if (searchKey) continue;
        if (token == "esc") {
            events.push_back({Kind::Escape});
            continue;
        }
        const bool shift = token.rfind("S-", 0) == 0;
        const std::string word = shift ? token.substr(2) : token;
        const std::string name = word.substr(0, word.find('('));
        std::vector<std::int64_t> numbers;
        for (std::size_t i = name.size(); i < word.size();) {
            const std::size_t at = word.find_first_of("-0123456789", i);
            if (at == std::string::npos) break;
            std::size_t used = 0;
            numbers.push_back(std::stoll(word.substr(at), &used));
            i = at + used;
        }
        numbers.resize(2, 0);
        const std::int64_t a = numbers[0];
        const std::int64_t b = numbers[1];
        Event e{Kind::Paint};
        int key = -1;
        for (int k = 0; k < kKeyCount; ++k) {
            if (name == kKeys[k].name) key = k;
        }
        if (key >= 0) {
            e = {Kind::Key, key, shift ? 1 : 0};
        } else if (name == "press") {
            e = {Kind::Press, a, b, shift ? 1 : 0};
        } else if (name == "move") {
            e = {Kind::Move, a, b};
        } else if (name == "release") {
            e = {Kind::Release, a, b};
        } else if (name == "dbl") {
            e = {Kind::DoubleClick, a, b};
        } else if (name == "wheel") {
            e = {Kind::Wheel, a};
        } else if (name == "bar-action") {
            e = {Kind::BarAction, a};
        } else if (name == "slider" || name == "bar-value") {
            e = {Kind::BarValue, a, name == "slider" ? 1 : 0};
        } else if (name == "resize") {
            e = {Kind::Resize, a, b};
        } else if (name == "font") {
            e = {Kind::Font, a};
        } else if (name == "select") {
            e = {Kind::Select, a, b};
        } else if (name == "probe") {
            e = {Kind::Probe, a};
        } else if (name == "autoscroll") {
            e = {Kind::AutoScroll};
        } else if (name != "paint") {
            ADD_FAILURE() << "no event " << token;
        }
        events.push_back(e);
    }
    return events;
}

// --- One run: a viewer, a text and its events ---------------------------------------------

struct Failure {
    std::string check;
    std::string what;
};

class ViewerRun {
public:
    explicit ViewerRun(const Shown& shown, const std::set<std::string>& tolerated)
        : text_(shown.bytes),
          size_(static_cast<std::int64_t>(text_.size())),
          tolerated_(tolerated),
          form_(desktop_),
          viewer_(*form_.RE1) {
        // The runs size the viewer themselves, to sizes the window would not give it.
        form_.layout()->removeWidget(&viewer_);
        form_.show();
        form_.activateWindow();
        started_ = QTest::qWaitForWindowActive(&form_);
        viewer_.resize(500, 300);
        if (shown.FromJournal()) {
            journalBytes_ = JournalOfBytes(text_);
            journal_test::ScannedJournal scanned = journal_test::Scan(
                journalBytes_, shown.window,
                shown.store == Store::InMemory ? journal_test::Keeping::InMemory
                                               : journal_test::Keeping::OnDemand);
            journal_ = std::move(scanned.journal);
            form_.ShowText(std::move(scanned.text));
        } else {
            form_.ShowText(journal::JournalText::FromString(std::string(text_)));
        }
        viewer_.setFocus();
        QObject::connect(&viewer_, &JournalViewer::textLost, [this] { textLost_ = true; });
    }

    bool started() const { return started_; }
    // Whether the viewer holds the text the run checks against.
    bool holdsTheText() const { return viewer_.content() == text_; }
    const std::optional<Failure>& failure() const { return failure_; }
    const std::map<std::string, int>& toleratedSeen() const { return toleratedSeen_; }
    // How many searches of each key ended each way.
    const std::map<std::string, int>& searchesSeen() const { return searchesSeen_; }
    // How many appends showed nothing more, followed the end, or left all where it was.
    const std::map<std::string, int>& appendsSeen() const { return appendsSeen_; }

    // A random event that suits the viewer as it is now.
    Event Generate(Rng& rng) {
        if (journal_ && Chance(rng, 5)) return RandomAppend(rng);
        if (Chance(rng, 12)) return RandomSearch(rng);
        const int choice = PickInt(rng, 0, 99);
        if (choice < 40) {
            int key = PickInt(rng, 0, kKeyCount - 1);
            if (key >= kAll && Chance(rng, 50)) key = PickInt(rng, 0, kAll - 1);
            return {Kind::Key, key, key < kAll && Chance(rng, 35) ? 1 : 0};
        }
        // Presses come from inside the viewport; a drag and its release may go anywhere.
        const QPoint point = RandomPoint(rng, true);
        const QPoint anywhere = RandomPoint(rng, false);
        if (choice < 48) return {Kind::Press, point.x(), point.y(), Chance(rng, 15) ? 1 : 0};
        if (choice < 55) {
            return held_ ? Event{Kind::Move, anywhere.x(), anywhere.y()}
                         : Event{Kind::Press, point.x(), point.y()};
        }
        if (choice < 60) return {Kind::Release, anywhere.x(), anywhere.y()};
        if (choice < 63) return {Kind::DoubleClick, point.x(), point.y()};
        if (choice < 68) {
            static const int kDeltas[] = {120, -120, 240, -360, 40, -40, 1, -7, 119};
            return {Kind::Wheel, kDeltas[PickInt(rng, 0, 8)]};
        }
        if (choice < 73) return {Kind::BarAction, PickInt(rng, 1, 6)};
        if (choice < 78) {
            const QScrollBar* bar = viewer_.verticalScrollBar();
            const int value = Chance(rng, 40) ? PickInt(rng, 0, std::min(bar->maximum(), 40))
                                              : PickInt(rng, -5, bar->maximum() + 5);
            return {Kind::BarValue, value, Chance(rng, 50) ? 1 : 0};
        }
        if (choice < 81) {
            const bool tiny = Chance(rng, 25);
            return {Kind::Resize, tiny ? PickInt(rng, 1, 60) : PickInt(rng, 60, 1000),
                    tiny ? PickInt(rng, 1, 60) : PickInt(rng, 60, 800)};
        }
        if (choice < 83)
            return {Kind::Font, Chance(rng, 30) ? PickInt(rng, 1, 4) : PickInt(rng, 5, 40)};
        if (choice < 92) return RandomSelect(rng);
        if (choice < 96) return {Kind::Paint};
        if (autoScrolling_) {
            return {Kind::AutoScroll};
        }
        return {Kind::Move, point.x(), point.y()};
    }

    // Sends `e` and checks what must hold after it; false once a fault that is not tolerated
    // has been seen.
    bool Apply(const Event& e) {
        const bool searchInput =
            e.kind == Kind::Term || e.kind == Kind::Search || e.kind == Kind::Escape;
        if (held_ && (e.kind == Kind::Press || e.kind == Kind::DoubleClick || searchInput ||
                      e.kind == Kind::Append)) {
            // A button is let go before it is pressed again, also in a shrunk list of events;
            // and before a search, whose wait would let a drag past an edge go on scrolling;
            // and before an append, since a caret dragged to the end is not one left there.
            Mouse(QEvent::MouseButtonRelease, lastMouse_, Qt::NoButton);
            held_ = autoScrolling_ = false;
        }
        const Before before = Measure();
        switch (e.kind) {
            case Kind::Key:
                SendKey(e, before);
                break;
            case Kind::Press:
                SendPress(e, before);
                break;
            case Kind::Move:
                SendMove(e);
                break;
            case Kind::Release:
                Mouse(QEvent::MouseButtonRelease, QPoint(int(e.a), int(e.b)), Qt::NoButton);
                held_ = autoScrolling_ = false;
                break;
            case Kind::DoubleClick:
                SendDoubleClick(e);
                break;
            case Kind::Wheel:
                SendWheel(e, before);
                break;
            case Kind::BarAction:
                SendBarAction(e, before);
                break;
            case Kind::BarValue:
                SendBarValue(e);
                break;
            case Kind::Resize:
            case Kind::Font:
                SendReflow(e, before);
                break;
            case Kind::Select:
                SendSelect(e);
                break;
            case Kind::Probe:
                SendProbe(e);
                break;
            case Kind::Paint:
                viewer_.viewport()->repaint();
                break;
            case Kind::AutoScroll:
                SendAutoScroll();
                break;
            case Kind::Term:
                SendTerm(e);
                break;
            case Kind::Search:
                SendSearch(e);
                break;
            case Kind::Escape:
                SendEscape();
                break;
            case Kind::Append:
                SendAppend(e, before);
                break;
        }
        if (e.kind != Kind::Key && viewer_.caretPosition() != before.caret) caretAfterEnd_ = false;
        CheckAlways(e);
        return !failure_;
    }

    std::string State() const {
        const QRect rect = viewer_.characterRect(viewer_.caretPosition());
        return Range() + ", caret at y " + std::to_string(rect.top()) +
               (rect.isEmpty() ? " (off screen)" : "") + Screen() + ", FoundPos " +
               std::to_string(form_.FoundPos);
    }

private:
    struct Before {
        std::int64_t caret, first, end, anchor;
        QRect caretRect;
    };

    int RowHeight() const { return std::max(1, QFontMetrics(viewer_.font()).lineSpacing()); }
    int VisibleRows() const { return std::max(1, viewer_.viewport()->height() / RowHeight()); }
    // The first position of the row `rows` below the top row, or of the last row.
    std::int64_t RowStartBelowTop(int rows) const {
        return viewer_.positionAt(QPoint(-10000, rows * RowHeight()));
    }
    std::int64_t Anchor() const {
        const std::int64_t start = viewer_.selectionStart();
        return viewer_.caretPosition() == start ? start + viewer_.selectionLength() : start;
    }

    Before Measure() const {
        return {viewer_.caretPosition(), viewer_.firstVisiblePosition(), viewer_.endOfVisibleText(),
                Anchor(), viewer_.characterRect(viewer_.caretPosition())};
    }

    void Expect(bool ok, const std::string& check, const std::function<std::string()>& what) {
        if (ok || failure_) return;
        if (tolerated_.count(check) != 0) {
            ++toleratedSeen_[check];
            return;
        }
        failure_ = Failure{check, what()};
    }

    QPoint RandomPoint(Rng& rng, bool inside) const {
        const QWidget* port = viewer_.viewport();
        const int h = RowHeight();
        int x = PickInt(rng, 0, std::max(0, port->width() - 1));
        switch (PickInt(rng, 0, inside ? 1 : 5)) {
            case 0:
                x = port->width() - 2;  // right of most rows' ends
                break;
            case 1:
                x = inside ? PickInt(rng, 0, 3) : PickInt(rng, -20, 3);
                break;
            case 2:
                x = port->width() + PickInt(rng, 0, 20);
                break;
            default:
                break;
        }
        int y = PickInt(rng, 0, std::max(0, port->height() - 1));
        switch (PickInt(rng, 0, inside ? 3 : 5)) {
            case 0: {
                const int full = VisibleRows() * h;  // the partly shown bottom row, if any
                y = full < port->height() ? PickInt(rng, full, port->height() - 1) : y;
                break;
            }
            case 4:
                y = Chance(rng, 50) ? -PickInt(rng, 1, 60) : port->height() + PickInt(rng, 0, 60);
                break;
            default:
                break;
        }
        return {x, y};
    }

    // A term drawn from the text, so that it is found, sometimes in the other letter case;
    // now and then one the text likely lacks, or a blank one.
    std::string RandomTerm(Rng& rng) const {
        if (Chance(rng, 5)) return Chance(rng, 50) ? std::string() : std::string("  ");
        std::string term;
        // Often from what was appended, if anything was, so that searches meet it.
        const std::int64_t from = grownFrom_ < size_ && Chance(rng, 50) ? grownFrom_ : 0;
        for (int tries = 0; size_ > 0 && tries < 20 && term.empty() && !Chance(rng, 15); ++tries) {
            const auto at = static_cast<std::size_t>(Pick(rng, from, size_ - 1));
            std::string piece = text_.substr(at, static_cast<std::size_t>(PickInt(rng, 1, 10)));
            if (std::all_of(piece.begin(), piece.end(), Typeable)) term = std::move(piece);
        }
        if (term.empty()) term = Word(rng) + std::to_string(PickInt(rng, 0, 99)) + "#";
        if (Chance(rng, 40)) {
            for (char& ch : term) ch = Chance(rng, 50) ? OtherCase(ch) : ch;
        }
        return term;
    }

    // Journal bytes to append: what the last append left of its last piece first, then a few
    // pieces, or many; now and then cut near its end, inside a unit, a marker or a CR LF, so that
    // the next append completes it.
    Event RandomAppend(Rng& rng) {
        std::string bytes = std::exchange(pending_, {});
        const int pieces = Chance(rng, 15) ? PickInt(rng, 20, 300) : PickInt(rng, 1, 6);
        for (int i = 0; i < pieces; ++i) bytes += JournalPiece(rng);
        // Rarely a zero, past which nothing appended shows.
        if (Chance(rng, 1)) bytes += journal_test::LatinUnits(std::string(1, '\0'));
        if (Chance(rng, 30) && bytes.size() > 1) {
            const auto cut =
                bytes.size() - static_cast<std::size_t>(PickInt(
                                   rng, 1, int(std::min<std::size_t>(bytes.size() - 1, 6))));
            pending_ = bytes.substr(cut);
            bytes.resize(cut);
        }
        return {Kind::Append, 0, 0, 0, std::move(bytes)};
    }

    Event RandomSearch(Rng& rng) const {
        const int choice = PickInt(rng, 0, 99);
        if (choice < 30) return {Kind::Term, 0, 0, 0, RandomTerm(rng)};
        if (choice < 92) {
            const int key = choice < 55 ? kEnter : choice < 75 ? kF3 : kShiftF3;
            const int end = PickInt(rng, 0, 9);
            return {Kind::Search, key,
                    end < 7   ? kRunsOut
                    : end < 9 ? kEscWhileHeld
                              : kEscAfterThreadEnded};
        }
        return {Kind::Escape};
    }

    Event RandomSelect(Rng& rng) const {
        std::int64_t start = Pick(rng, -3, size_ + 3);
        std::int64_t length = Pick(rng, -3, std::min<std::int64_t>(size_, 200) + 3);
        if (Chance(rng, 10)) length = Pick(rng, -size_ - 3, size_ + 3);
        if (Chance(rng, 5) && tolerated_.count("select-overflow") == 0) {
            static const std::int64_t kHuge[] = {std::numeric_limits<std::int64_t>::max(),
                                                 std::numeric_limits<std::int64_t>::min(),
                                                 std::numeric_limits<std::int64_t>::max() - 1};
            (Chance(rng, 50) ? start : length) = kHuge[PickInt(rng, 0, 2)];
        }
        return {Kind::Select, start, length};
    }

    void Mouse(QEvent::Type type, QPoint at, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = viewer_.viewport();
        QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                          modifiers);
        QApplication::sendEvent(target, &event);
    }

    void SendKey(const Event& e, const Before& before) {
        const Key& key = kKeys[e.a];
        const bool shift = e.b != 0;
        if (e.a == kCopy) QGuiApplication::clipboard()->setText(QStringLiteral("\x01untouched"));
        QTest::keyClick(&viewer_, key.key,
                        key.modifiers | (shift ? Qt::ShiftModifier : Qt::NoModifier));
        const std::int64_t caret = viewer_.caretPosition();
        const int h = RowHeight();
        if (e.a == kCopy) {
            const QString expected = viewer_.selectionLength() > 0
                                         ? CopyOf(viewer_.selectedText())
                                         : QStringLiteral("\x01untouched");
            const QString copied = QGuiApplication::clipboard()->text();
            Expect(copied == expected, "copy", [&] {
                return "the clipboard has \"" + copied.left(200).toStdString() + "\", not \"" +
                       expected.left(200).toStdString() + "\"";
            });
            return;
        }
        if (e.a == kAll) {
            Expect(viewer_.selectionStart() == 0 && viewer_.selectionLength() == size_,
                   "select-all", [&] { return "Ctrl+A selected " + Range(); });
            return;
        }
        // End on a row wrapped inside a word leaves the caret after the row's last character,
        // at the position whose character starts the next row.
        const bool caretShown = !viewer_.characterRect(caret).isEmpty() ||
                                (caret > 0 && !viewer_.characterRect(caret - 1).isEmpty());
        Expect(caretShown, "caret-on-screen", [&] {
            return "the caret at " + std::to_string(caret) + " is off screen " + Screen();
        });
        if (shift) {
            Expect(Anchor() == before.anchor, "shift-keeps-anchor", [&] {
                return "the anchor moved from " + std::to_string(before.anchor) + ": " + Range();
            });
        } else {
            Expect(viewer_.selectionLength() == 0, "move-drops-selection",
                   [&] { return "a move without Shift left " + Range(); });
        }
        const bool clean = !SplitsCrLf(text_, before.caret);
        // After End the caret may be drawn at a row's end while its character begins the next
        // row, so its rectangle does not say which row Up and Down start from.
        const bool afterEnd = caretAfterEnd_;
        caretAfterEnd_ = e.a == kEnd;
        switch (e.a) {
            case kRight:
            case kLeft: {
                const std::int64_t expected = e.a == kRight ? StepsForward(text_, before.caret, 1)
                                                            : StepsBack(text_, before.caret, 1);
                Expect(!clean || caret == expected, "character-step", [&] {
                    return std::string(kKeys[e.a].name) + " from " + std::to_string(before.caret) +
                           " went to " + std::to_string(caret) + ", not " +
                           std::to_string(expected);
                });
                break;
            }
            case kWordRight:
            case kWordLeft: {
                const std::int64_t expected = WordStep(text_, before.caret, e.a == kWordRight);
                Expect(!clean || caret == expected, "word-step", [&] {
                    return std::string(kKeys[e.a].name) + " from " + std::to_string(before.caret) +
                           " went to " + std::to_string(caret) + ", not " +
                           std::to_string(expected);
                });
                break;
            }
            case kDocHome:
                Expect(caret == 0 && viewer_.firstVisiblePosition() == 0, "document-ends", [&] {
                    return "Ctrl+Home left the caret at " + std::to_string(caret) + Screen();
                });
                break;
            case kDocEnd:
                Expect(caret == size_ && viewer_.endOfVisibleText() == size_, "document-ends", [&] {
                    return "Ctrl+End left the caret at " + std::to_string(caret) + Screen();
                });
                break;
            case kHome: {
                const QRect rect = viewer_.characterRect(caret);
                const QRect old = viewer_.characterRect(before.caret);
                Expect(afterEnd || rect.isEmpty() || old.isEmpty() ||
                           (rect.top() == old.top() &&
                            viewer_.positionAt(QPoint(-10000, rect.center().y())) == caret),
                       "home", [&] {
                           return "Home from " + std::to_string(before.caret) + " went to " +
                                  std::to_string(caret) + Screen();
                       });
                break;
            }
            case kUp:
            case kDown: {
                // One row up or down, seen with both carets on the screen as it is now.
                const bool down = e.a == kDown;
                const QRect rect = viewer_.characterRect(caret);
                const QRect old = viewer_.characterRect(before.caret);
                if (!clean || afterEnd || rect.isEmpty() || old.isEmpty()) break;
                const bool atEdge = rect.top() == old.top() && caret == (down ? size_ : 0);
                const int rows = (rect.top() - old.top()) / h;
                std::string check = "vertical-step";
                if (down && rows == 2) check = "down-skips-row";
                if (!down && InBlankLine(before.caret)) check = "up-in-blank-line";
                if (!down && rows == 0 && LineBytes(caret) > JournalViewer::kPieceBytes &&
                    viewer_.positionAt(QPoint(-10000, rect.center().y())) == caret) {
                    check = "up-stays-at-piece-end";
                }
                Expect(atEdge || rows == (down ? 1 : -1), check, [&] {
                    return std::string(kKeys[e.a].name) + " from " + std::to_string(before.caret) +
                           " went " + std::to_string(rows) + " rows to " + std::to_string(caret) +
                           Screen();
                });
                // A row already on screen is reached without scrolling, and the partly shown
                // bottom row by scrolling one row; a row off screen may bring a jump.
                if (!atEdge && rows == (down ? 1 : -1) && !before.caretRect.isEmpty()) {
                    const int oldRow = before.caretRect.top() / h;
                    const int target = oldRow + rows;
                    const bool partial = VisibleRows() * h < viewer_.viewport()->height();
                    const bool ontoPartialRow = partial && target == VisibleRows();
                    const bool shown = target >= 0 && target < VisibleRows();
                    Expect(
                        !(shown || ontoPartialRow) ||
                            rect.top() / h == std::min(target, VisibleRows() - 1),
                        ontoPartialRow ? "down-onto-partial-row-scrolls" : "vertical-step-scrolls",
                        [&] {
                            return std::string(kKeys[e.a].name) + " from screen row " +
                                   std::to_string(oldRow) + " landed on row " +
                                   std::to_string(rect.top() / h) + Screen();
                        });
                }
                break;
            }
            case kPgUp:
            case kPgDn: {
                // A page of rows for both the view and the caret: the caret keeps its screen row.
                const bool down = e.a == kPgDn;
                const QRect rect = viewer_.characterRect(caret);
                const bool clamped = down ? viewer_.endOfVisibleText() == size_ || caret == size_
                                          : viewer_.firstVisiblePosition() == 0 || caret == 0;
                if (!clean || afterEnd || clamped || rect.isEmpty() || before.caretRect.isEmpty()) {
                    break;
                }
                Expect(rect.top() == before.caretRect.top(),
                       PageCheck(down, InBlankLine(before.caret),
                                 LineBytes(before.caret) > JournalViewer::kPieceBytes ||
                                     LineBytes(caret) > JournalViewer::kPieceBytes,
                                 rect.top() - before.caretRect.top()),
                       [&] {
                           return std::string(kKeys[e.a].name) + " from " +
                                  std::to_string(before.caret) + " moved the caret from y " +
                                  std::to_string(before.caretRect.top()) + " to y " +
                                  std::to_string(rect.top()) + Screen();
                       });
                break;
            }
            default:
                break;
        }
    }

    // The bytes of the line of `pos`, without its break.
    std::string_view LineOf(std::int64_t pos) const {
        const auto at = static_cast<std::size_t>(pos);
        const std::size_t before = at == 0 ? std::string::npos : text_.find_last_of("\r\n", at - 1);
        const std::size_t from = before == std::string::npos ? 0 : before + 1;
        const std::size_t end = std::min(text_.find_first_of("\r\n", at), text_.size());
        return std::string_view(text_).substr(from, end - from);
    }
    std::size_t LineBytes(std::int64_t pos) const { return LineOf(pos).size(); }
    // Where the line that ended the text at `size` bytes starts.
    std::int64_t LastLineStart(std::int64_t size) const {
        const std::size_t before =
            size == 0 ? std::string::npos : text_.find_last_of("\r\n", std::size_t(size - 1));
        return before == std::string::npos ? 0 : std::int64_t(before + 1);
    }
    bool InBlankLine(std::int64_t pos) const {
        return LineOf(pos).find_first_not_of(" \t") == std::string_view::npos;
    }

    // Which fault a Page key that moved the caret off its screen row shows.
    std::string PageCheck(bool down, bool blank, bool longLine, int moved) const {
        if (!down && blank) return "up-in-blank-line";
        if (down && moved == RowHeight()) return "down-skips-row";
        if (longLine) return "page-step-at-piece-end";
        return "page-step";
    }

    void SendPress(const Event& e, const Before& before) {
        const QPoint at(int(e.a), int(e.b));
        const int h = RowHeight();
        const std::int64_t expected = viewer_.positionAt(at);
        const std::int64_t secondRow = RowStartBelowTop(1);
        const bool partialRow =
            at.y() >= VisibleRows() * h && at.y() < viewer_.viewport()->height();
        Mouse(QEvent::MouseButtonPress, at, Qt::LeftButton,
              e.c != 0 ? Qt::ShiftModifier : Qt::NoModifier);
        held_ = true;
        lastMouse_ = at;
        const std::int64_t caret = viewer_.caretPosition();
        Expect(caret == expected, "press-caret", [&] {
            return "a press at the point of " + std::to_string(expected) + " put the caret at " +
                   std::to_string(caret);
        });
        const std::int64_t first = viewer_.firstVisiblePosition();
        Expect(first == before.first || first == secondRow,
               partialRow ? "press-scrolls-view"
               : LineBytes(expected) > JournalViewer::kPieceBytes
                   ? "click-lands-on-next-row"
                   : "press-on-full-row-scrolls-view",
               [&] {
                   return "a press at y " + std::to_string(at.y()) +
                          (partialRow ? " (partly shown row)" : "") + " moved the top from " +
                          std::to_string(before.first) + " to " + std::to_string(first);
               });
        // The caret lands on the row pressed, unless the press was below the text's last row.
        if (first == before.first && at.y() >= 0 && at.y() < VisibleRows() * h) {
            const QRect rect = viewer_.characterRect(caret);
            const int row = at.y() / h * h;
            const bool belowText = viewer_.characterRect(size_).top() < row;
            Expect(rect.isEmpty() || belowText || rect.top() == row,
                   rect.top() == row + h ? "click-lands-on-next-row" : "press-row", [&] {
                       return "a press at (" + std::to_string(at.x()) + "," +
                              std::to_string(at.y()) + ") put the caret at " +
                              std::to_string(caret) + " on y " + std::to_string(rect.top()) +
                              ", not on y " + std::to_string(row) + Screen();
                   });
        }
    }

    void SendMove(const Event& e) {
        const QPoint at(int(e.a), int(e.b));
        const std::int64_t anchor = Anchor();
        const bool inside = at.y() >= 0 && at.y() < viewer_.viewport()->height();
        const std::int64_t expected = viewer_.positionAt(at);
        Mouse(QEvent::MouseMove, at, held_ ? Qt::LeftButton : Qt::NoButton);
        if (!held_) return;
        lastMouse_ = at;
        autoScrolling_ = !inside;
        Expect(Anchor() == anchor, "drag-keeps-anchor", [&] {
            return "a drag moved the anchor from " + std::to_string(anchor) + ": " + Range();
        });
        Expect(!inside || viewer_.caretPosition() == expected, "drag-caret", [&] {
            return "a drag to the point of " + std::to_string(expected) + " put the caret at " +
                   std::to_string(viewer_.caretPosition());
        });
    }

    void SendDoubleClick(const Event& e) {
        const QPoint at(int(e.a), int(e.b));
        Mouse(QEvent::MouseButtonPress, at, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, at, Qt::NoButton);
        const std::int64_t pos = viewer_.positionAt(at);
        Mouse(QEvent::MouseButtonDblClick, at, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, at, Qt::NoButton);
        held_ = autoScrolling_ = false;
        // A whole word, or the one character that is not part of one, or nothing on a break.
        const std::int64_t start = viewer_.selectionStart();
        const std::int64_t end = start + viewer_.selectionLength();
        const std::string selected = viewer_.selectedText();
        const bool word =
            !selected.empty() && std::all_of(selected.begin(), selected.end(), IsWordByte);
        const bool whole = word && (start == 0 || !IsWordByte(text_[std::size_t(start - 1)])) &&
                           (end == size_ || !IsWordByte(text_[std::size_t(end)]));
        const bool single =
            selected.size() == 1 && !word && selected[0] != '\r' && selected[0] != '\n';
        Expect(start <= pos && pos <= end && (whole || single || selected.empty()), "double-click",
               [&] { return "a double click at " + std::to_string(pos) + " selected " + Range(); });
    }

    void SendWheel(const Event& e, const Before& before) {
        const int lines = QApplication::wheelScrollLines();
        const int h = RowHeight();
        int remainder = wheelRemainder_ + int(e.a);
        const int notches = remainder / 120;
        wheelRemainder_ = remainder - notches * 120;
        const int rows = -notches * lines;
        const std::int64_t target = rows > 0 ? RowStartBelowTop(rows) : 0;
        QWheelEvent wheel(QPointF(10, 10), viewer_.viewport()->mapToGlobal(QPointF(10, 10)),
                          QPoint(), QPoint(0, int(e.a)), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewer_.viewport(), &wheel);
        CheckScrolled(rows, target, before, h, "wheel");
    }

    // The view moved `rows` down (up when negative), or as far as the text allowed.
    void CheckScrolled(int rows, std::int64_t target, const Before& before, int h,
                       const char* check) {
        const std::int64_t first = viewer_.firstVisiblePosition();
        const std::int64_t end = viewer_.endOfVisibleText();
        bool ok = true;
        if (rows == 0) {
            ok = first == before.first;
        } else if (rows > 0) {
            ok = first == target || (end == size_ && first <= target);
        } else if (first > 0 && -rows < VisibleRows()) {
            ok = viewer_.characterRect(before.first).top() == -rows * h;
        }
        Expect(ok, check, [&] {
            return "scrolling " + std::to_string(rows) + " rows from " +
                   std::to_string(before.first) + " gave the top " + std::to_string(first) +
                   " (expected " + std::to_string(target) + ")" + Screen();
        });
    }

    void SendBarAction(const Event& e, const Before& before) {
        const auto action = static_cast<QAbstractSlider::SliderAction>(e.a);
        int rows = 0;
        if (action == QAbstractSlider::SliderSingleStepAdd) rows = 1;
        if (action == QAbstractSlider::SliderSingleStepSub) rows = -1;
        if (action == QAbstractSlider::SliderPageStepAdd) rows = VisibleRows();
        if (action == QAbstractSlider::SliderPageStepSub) rows = -VisibleRows();
        const std::int64_t target = rows > 0 ? RowStartBelowTop(rows) : 0;
        viewer_.verticalScrollBar()->triggerAction(action);
        if (rows != 0) {
            CheckScrolled(rows, target, before, RowHeight(), "bar-step");
        } else if (action == QAbstractSlider::SliderToMinimum) {
            Expect(viewer_.firstVisiblePosition() == 0, "bar-to-minimum",
                   [&] { return "the bar at its minimum shows" + Screen(); });
        } else if (action == QAbstractSlider::SliderToMaximum) {
            Expect(viewer_.endOfVisibleText() == size_, "bar-to-maximum",
                   [&] { return "the bar at its maximum shows" + Screen(); });
        }
    }

    void SendBarValue(const Event& e) {
        QScrollBar* bar = viewer_.verticalScrollBar();
        if (e.b != 0) {
            bar->setSliderPosition(int(e.a));
        } else {
            bar->setValue(int(e.a));
        }
        barMoved_ = true;
        // The view shows the row of the position dragged to, or the text's last screen.
        const std::int64_t value = std::clamp<std::int64_t>(e.a, 0, bar->maximum());
        const std::int64_t first = viewer_.firstVisiblePosition();
        const bool onTopRow = first <= value && value < RowStartBelowTop(1);
        Expect(onTopRow || (viewer_.endOfVisibleText() == size_ && first <= value), "bar-drag",
               [&] { return "the bar moved to " + std::to_string(value) + " shows" + Screen(); });
    }

    void SendReflow(const Event& e, const Before& before) {
        if (e.kind == Kind::Resize) {
            viewer_.resize(int(e.a), int(e.b));
        } else {
            QFont font = viewer_.font();
            font.setPixelSize(int(e.a));
            viewer_.setFont(font);
        }
        // The text that was at the top stays on the top row, unless the end of the text is shown.
        const QRect rect = viewer_.characterRect(before.first);
        Expect(viewer_.endOfVisibleText() == size_ || (!rect.isEmpty() && rect.top() == 0),
               "reflow-moves-view", [&] {
                   return Describe(e) + " moved the top's text " + std::to_string(before.first) +
                          " to y " + std::to_string(rect.top()) + Screen();
               });
    }

    void SendSelect(const Event& e) {
        viewer_.select(e.a, e.b);
        std::int64_t from = std::clamp<std::int64_t>(e.a, 0, size_);
        // Huge arguments must still clamp as their true sum says.
        std::int64_t sum = 0;
        if (__builtin_add_overflow(e.a, e.b, &sum)) {
            sum = e.b > 0 ? std::numeric_limits<std::int64_t>::max()
                          : std::numeric_limits<std::int64_t>::min();
        }
        std::int64_t to = std::clamp<std::int64_t>(sum, from, size_);
        // An end inside a CR LF takes the whole break.
        if (SplitsCrLf(text_, from)) --from;
        if (SplitsCrLf(text_, to)) ++to;
        Expect(viewer_.selectionStart() == std::min(from, to) &&
                   viewer_.selectionLength() == to - from,
               e.a > size_ || e.b > size_ || e.b < -size_ ? "select-overflow" : "select-range",
               [&] { return Describe(e) + " selected " + Range(); });
        const QRect rect = viewer_.characterRect(from);
        const bool inside = !rect.isEmpty() && viewer_.viewport()->rect().contains(rect);
        Expect(inside ||
                   (viewer_.firstVisiblePosition() <= from && from <= viewer_.endOfVisibleText()),
               "select-shows",
               [&] { return Describe(e) + " leaves its start off screen" + Screen(); });
    }

    void SendProbe(const Event& e) {
        const std::int64_t count = e.a < 0 ? -e.a : e.a;
        const bool fromStart = e.a >= 0;
        QTest::keyClick(&viewer_, fromStart ? Qt::Key_Home : Qt::Key_End, Qt::ControlModifier);
        for (std::int64_t i = 0; i < count; ++i) {
            QTest::keyClick(&viewer_, fromStart ? Qt::Key_Right : Qt::Key_Left, Qt::ShiftModifier);
        }
        const std::int64_t start = fromStart ? 0 : StepsBack(text_, size_, count);
        const std::int64_t end = fromStart ? StepsForward(text_, 0, count) : size_;
        Expect(viewer_.selectionStart() == start && viewer_.selectionLength() == end - start,
               "probe", [&] {
                   return std::to_string(count) + " Shift+" + (fromStart ? "Right" : "Left") +
                          " selected " + Range() + ", not [" + std::to_string(start) + "," +
                          std::to_string(end) + ")";
               });
    }

    void SendAutoScroll() {
        const int height = viewer_.viewport()->height();
        const bool up = lastMouse_.y() < 0;
        // Only while the point is still past an edge: a resize may have brought it inside.
        if (!autoScrolling_ || (lastMouse_.y() >= 0 && lastMouse_.y() < height)) return;
        const bool atEdge =
            up ? viewer_.firstVisiblePosition() == 0 : viewer_.endOfVisibleText() == size_;
        if (atEdge) return;
        const std::int64_t first = viewer_.firstVisiblePosition();
        const bool scrolled = Eventually([&] { return viewer_.firstVisiblePosition() != first; },
                                         "the drag to scroll", std::chrono::milliseconds(1000));
        Expect(scrolled, "autoscroll",
               [&] { return std::string("a drag past the edge did not scroll"); });
        const QPoint inside(lastMouse_.x(), std::clamp(lastMouse_.y(), 0, height - 1));
        Expect(viewer_.caretPosition() == viewer_.positionAt(inside), "autoscroll-caret", [&] {
            return "the drag's caret is " + std::to_string(viewer_.caretPosition()) +
                   ", the edge's point is " + std::to_string(viewer_.positionAt(inside));
        });
    }

    void SendTerm(const Event& e) {
        QLineEdit* field = form_.Edit1;
        field->setFocus();
        field->clear();
        for (const char byte : e.term) {
            QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, UnicodeOf({&byte, 1}),
                                Qt::NoModifier);
        }
        typed_ = e.term;
        Expect(field->text() == UnicodeOf(typed_), "term-typed", [&] {
            return "typing " + Describe(e) + " left \"" + field->text().toStdString() +
                   "\" in the field";
        });
    }

    // What a search may change.
    struct SearchState {
        std::int64_t foundPos, start, length, caret;
        int beeps;
        bool operator==(const SearchState&) const = default;
        std::string Describe() const {
            return "FoundPos " + std::to_string(foundPos) + ", selection [" +
                   std::to_string(start) + "," + std::to_string(start + length) + ") caret " +
                   std::to_string(caret) + ", " + std::to_string(beeps) + " beeps";
        }
    };

    SearchState CurrentSearchState() const {
        return {form_.FoundPos, viewer_.selectionStart(), viewer_.selectionLength(),
                viewer_.caretPosition(), desktop_.beeps};
    }

    const std::string& FoldedText() {
        if (!folded_) folded_ = Folded(text_);
        return *folded_;
    }

    // Where a plain search of the text finds `term` for `key` from the last match at
    // `foundPos`, or -1.
    std::int64_t PlainSearch(int key, std::int64_t foundPos, const std::string& term) {
        const std::string& text = FoldedText();
        const std::string folded = Folded(term);
        const auto m = static_cast<std::int64_t>(term.size());
        std::size_t at = std::string::npos;
        if (key == kEnter) {
            at = text.find(folded);
        } else if (key == kF3) {
            at = text.find(folded, static_cast<std::size_t>(foundPos + m));
        } else if (foundPos >= m) {
            at = text.rfind(folded, static_cast<std::size_t>(foundPos - m));
        }
        return at == std::string::npos ? -1 : static_cast<std::int64_t>(at);
    }

    void PressSearchKey(int key) {
        if (key == kEnter) {
            form_.Edit1->setFocus();
            QTest::keyClick(form_.Edit1, Qt::Key_Return);
        } else {
            viewer_.setFocus();
            QTest::keyClick(&viewer_, Qt::Key_F3,
                            key == kShiftF3 ? Qt::ShiftModifier : Qt::NoModifier);
        }
    }

    void PressEscape() { QTest::keyClick(form_.windowHandle(), Qt::Key_Escape); }

    void SendSearch(const Event& e) {
        const int key = static_cast<int>(e.a);
        const std::string name = kSearchKeyNames[key];
        const SearchState before = CurrentSearchState();
        const std::string term = Trimmed(typed_);
        // F3 and Shift+F3 go on from a match only; a blank term is no search.
        const bool searches = !term.empty() && (key == kEnter || before.foundPos != -1);
        const std::int64_t expected = searches ? PlainSearch(key, before.foundPos, term) : -1;

        bool cancelled = false;
        {
            std::optional<HeldSearch> held;
            if (e.b == kEscWhileHeld) held.emplace();
            PressSearchKey(key);
            if (form_.IsSearching() && e.b == kEscWhileHeld) {
                // A search too short to look whether to go on ends without being held.
                const bool waited =
                    Eventually([&] { return held->reached() || !form_.IsSearching(); },
                               "the search to be held or to end", std::chrono::seconds(60));
                Expect(waited, "search-held", [&] { return name + " never got under way"; });
                if (held->reached()) {
                    PressEscape();
                    cancelled = true;
                }
                held->resume();
            } else if (form_.IsSearching() && e.b == kEscAfterThreadEnded) {
                const bool ended = SearchThreadEnds(form_);
                Expect(ended, "search-thread-ends", [&] { return name + "'s thread did not end"; });
                PressEscape();
                cancelled = true;
            }
            const bool ended = Eventually([&] { return !form_.IsSearching(); }, "the search to end",
                                          std::chrono::seconds(60));
            Expect(ended, "search-ends", [&] { return name + "'s search never ended"; });
        }
        const SearchState after = CurrentSearchState();
        const std::string what = name + " for \"" + Hex(term) + "\" (hex) from " +
                                 before.Describe() + " left " + after.Describe() + ", expected ";
        const char* outcome = cancelled      ? "cancelled"
                              : !searches    ? "refused"
                              : expected < 0 ? "miss"
                                             : "found";
        ++searchesSeen_[name + "-" + outcome];
        if (!cancelled && searches && expected >= grownFrom_)
            ++searchesSeen_[name + "-found-appended"];
        if (cancelled) {
            Expect(after == before, name + "-cancelled",
                   [&] { return what + "no change, as it was cancelled"; });
        } else if (!searches) {
            SearchState refused = before;
            ++refused.beeps;
            Expect(after == refused, name + "-refused", [&] { return what + refused.Describe(); });
        } else if (expected < 0) {
            SearchState missed = before;
            missed.foundPos = -1;
            ++missed.beeps;
            Expect(after == missed, name + "-miss", [&] { return what + missed.Describe(); });
        } else {
            const auto m = static_cast<std::int64_t>(term.size());
            const SearchState found{expected, expected, m, expected + m, before.beeps};
            Expect(after == found, name + "-found", [&] { return what + found.Describe(); });
        }
    }

    void SendAppend(const Event& e, const Before& before) {
        if (!journal_) return;
        const std::int64_t oldSize = size_;
        const std::int64_t length = viewer_.selectionLength();
        const bool atEnd = before.caret == oldSize && length == 0;
        const int undecodableBefore = undecodable_;
        journal_->append(e.term);
        journalBytes_ += e.term;
        journal::Growth growth = journal::GrowJournalText(viewer_.journalText(), journal_->size());
        const auto status = static_cast<int>(growth.status);
        const std::size_t reports = growth.reports.size();
        const bool shown = form_.ShowGrownText(std::move(growth));
        Expect(status == static_cast<int>(journal::Growth::Status::Grown) && shown, "append-grows",
               [&] { return "the text did not grow: status " + std::to_string(status); });

        // The whole journal decoded again, apart from the code that grew the text.
        std::vector<std::string> messages;
        const std::string decoded = journal::DecodeJournal(
            std::span(reinterpret_cast<const std::uint8_t*>(journalBytes_.data()),
                      journalBytes_.size()),
            [&](std::string_view message) { messages.emplace_back(message); });
        const std::string_view shownPart = journal::ShownPart(decoded);
        // Past a zero nothing is shown, nor are its letters told of; which of the messages
        // come before it is not worked out here, so they are checked while there is none.
        const bool counted = shownPart.size() == decoded.size();
        if (counted) {
            undecodable_ = static_cast<int>(messages.size());
            lastMessage_ = messages.empty() ? std::string() : messages.back();
        }
        text_ = std::string(shownPart);
        size_ = static_cast<std::int64_t>(text_.size());
        folded_.reset();
        Expect(viewer_.textLength() == size_ && viewer_.content() == text_, "append-text", [&] {
            return "the viewer holds " + std::to_string(viewer_.textLength()) +
                   " bytes that are not the " + std::to_string(size_) + " decoded here";
        });
        Expect(!counted || static_cast<int>(reports) == undecodable_ - undecodableBefore,
               "append-reports", [&] {
                   return "the growth told of " + std::to_string(reports) +
                          " letters it could not decode, not " +
                          std::to_string(undecodable_ - undecodableBefore);
               });
        const QString label = undecodable_ == 0 ? QString()
                              : undecodable_ == 1
                                  ? QString::fromStdString(lastMessage_)
                                  : QString::fromStdString(lastMessage_) +
                                        QStringLiteral(" (%1 times)").arg(undecodable_);
        Expect(!counted || form_.DecodeLabel->text() == label, "append-decode-label", [&] {
            return "the bar says \"" + form_.DecodeLabel->text().toStdString() + "\", not \"" +
                   label.toStdString() + "\"";
        });
        if (failure_) return;

        // A caret left at the end goes on to the new end, which shows; all else stays.
        const std::int64_t caret = viewer_.caretPosition();
        ++appendsSeen_[size_ == oldSize ? "nothing-shown" : atEnd ? "follow-end" : "stay"];
        if (atEnd && size_ > oldSize) {
            Expect(caret == size_ && viewer_.selectionLength() == 0 &&
                       viewer_.endOfVisibleText() == size_,
                   "append-follows-end", [&] {
                       return "the caret at the end " + std::to_string(oldSize) + " is now " +
                              Range() + Screen();
                   });
            return;
        }
        // An end after a CR that the append gave its LF takes the whole break.
        const auto kept = [&](std::int64_t pos) {
            return pos == oldSize && SplitsCrLf(text_, pos) ? pos + 1 : pos;
        };
        Expect(caret == kept(before.caret) && Anchor() == kept(before.anchor),
               "append-keeps-selection", [&] {
                   return "the selection with anchor " + std::to_string(before.anchor) +
                          " and caret " + std::to_string(before.caret) + " of " +
                          std::to_string(oldSize) + " is now " + Range();
               });
        // A last line grown past kPieceBytes is cut anew, which may move the rows after the cut:
        // there the text at the top stays on the top row. A top after a CR that met its LF
        // starts after the whole break.
        const std::int64_t first = viewer_.firstVisiblePosition();
        const bool recut = before.first >= LastLineStart(oldSize) &&
                           LineBytes(before.first) > JournalViewer::kPieceBytes;
        Expect(first == kept(before.first) ||
                   (recut && viewer_.rowAround(before.first).first == first),
               "append-keeps-view", [&] {
                   return "the top moved from " + std::to_string(before.first) +
                          " as the text grew from " + std::to_string(oldSize) + Screen();
               });
    }

    void SendEscape() {
        const SearchState before = CurrentSearchState();
        PressEscape();
        const SearchState after = CurrentSearchState();
        Expect(after == before, "escape-idle", [&] {
            return "Esc with no search under way changed " + before.Describe() + " to " +
                   after.Describe();
        });
    }

    void CheckAlways(const Event& e) {
        // A text decoded on demand from a journal that never changes can always be read again.
        QCoreApplication::sendPostedEvents(&viewer_, QEvent::MetaCall);
        Expect(!textLost_, "text-lost", [] { return std::string("the viewer lost its text"); });
        const std::int64_t start = viewer_.selectionStart();
        const std::int64_t length = viewer_.selectionLength();
        const std::int64_t caret = viewer_.caretPosition();
        Expect(start >= 0 && length >= 0 && start + length <= size_ &&
                   (caret == start || caret == start + length),
               "selection-in-text", [&] { return "the selection is " + Range(); });
        if (failure_) return;
        const bool split = SplitsCrLf(text_, start) || SplitsCrLf(text_, start + length);
        if (split && e.kind == Kind::Select) splitBySelect_ = true;
        if (!split) splitBySelect_ = false;
        Expect(!split, splitBySelect_ ? "select-splits-crlf" : "selection-splits-crlf", [&] {
            return "an end of the selection " + Range() + " is between a CR and its LF";
        });
        const std::string selected = viewer_.selectedText();
        Expect(selected == text_.substr(std::size_t(start), std::size_t(length)), "selected-text",
               [&] { return "selectedText() is not the bytes of " + Range(); });
        const std::int64_t first = viewer_.firstVisiblePosition();
        const std::int64_t end = viewer_.endOfVisibleText();
        Expect(0 <= first && first <= end && end <= size_, "visible-range",
               [&] { return "the screen is" + Screen(); });
        // The bar shows where the view is (positions are the bar's values below 1 GiB).
        const QScrollBar* bar = viewer_.verticalScrollBar();
        const bool barOnView = bar->value() == first;
        if (barOnView) barMoved_ = false;
        if (e.kind != Kind::BarValue) {
            Expect(barOnView && bar->minimum() == 0 && bar->value() <= bar->maximum(),
                   barMoved_ ? "bar-off-view" : "bar-on-view", [&] {
                       return "the bar is at " + std::to_string(bar->value()) + " of [" +
                              std::to_string(bar->minimum()) + "," +
                              std::to_string(bar->maximum()) + "]" + Screen();
                   });
        }
    }

    std::string Range() const {
        const std::int64_t start = viewer_.selectionStart();
        return "[" + std::to_string(start) + "," +
               std::to_string(start + viewer_.selectionLength()) + ") caret " +
               std::to_string(viewer_.caretPosition());
    }

    std::string Screen() const {
        return " (screen [" + std::to_string(viewer_.firstVisiblePosition()) + "," +
               std::to_string(viewer_.endOfVisibleText()) + ") of " + std::to_string(size_) + ", " +
               std::to_string(viewer_.viewport()->width()) + "x" +
               std::to_string(viewer_.viewport()->height()) + ", row " +
               std::to_string(RowHeight()) + " px)";
    }

    // The text the viewer must show, as worked out here.
    std::string text_;
    std::int64_t size_;
    const std::set<std::string>& tolerated_;
    ScriptedDesktop desktop_;
    TForm1 form_;
    JournalViewer& viewer_;
    // What the search field holds, as typed.
    std::string typed_;
    // The text with its letter case folded, for the searches done here; made when first needed.
    std::optional<std::string> folded_;
    bool started_ = false;
    bool textLost_ = false;
    bool held_ = false;
    bool caretAfterEnd_ = false;
    // A drag past the top or bottom edge scrolls on a timer until the mouse comes back.
    bool autoScrolling_ = false;
    QPoint lastMouse_;
    int wheelRemainder_ = 0;
    bool barMoved_ = false;
    bool splitBySelect_ = false;
    std::optional<Failure> failure_;
    std::map<std::string, int> toleratedSeen_;
    std::map<std::string, int> searchesSeen_;
    std::map<std::string, int> appendsSeen_;
    // The journal the text is read from, none for a text given as a string; and its bytes, as
    // appended here, which the text is decoded from again after each append.
    std::shared_ptr<JournalInMemory> journal_;
    std::string journalBytes_;
    // What the last append generated left for the next to complete.
    std::string pending_;
    // Where the appended text starts.
    std::int64_t grownFrom_ = size_;
    // Letters of the journal that could not be decoded, and the message of the last.
    int undecodable_ = 0;
    std::string lastMessage_;
};

// Replays `events` on a fresh viewer; the failure they end in, if any.
std::optional<Failure> Replay(const Shown& text, const std::vector<Event>& events,
                              const std::set<std::string>& tolerated) {
    ViewerRun run(text, tolerated);
    for (const Event& e : events) {
        if (!run.Apply(e)) break;
    }
    return run.failure();
}

// Drops runs of events, halving their length, while the same check still fails.
std::vector<Event> Shrink(const Shown& text, std::vector<Event> events, const std::string& check,
                          const std::set<std::string>& tolerated, Clock::time_point deadline) {
    for (std::size_t chunk = std::max<std::size_t>(1, events.size() / 2); chunk >= 1; chunk /= 2) {
        for (std::size_t i = 0; i < events.size() && Clock::now() < deadline;) {
            std::vector<Event> fewer = events;
            fewer.erase(fewer.begin() + std::ptrdiff_t(i),
                        fewer.begin() + std::ptrdiff_t(std::min(events.size(), i + chunk)));
            const std::optional<Failure> failure = Replay(text, fewer, tolerated);
            if (failure && failure->check == check) {
                events = std::move(fewer);
            } else {
                i += chunk;
            }
        }
        if (chunk == 1 || Clock::now() >= deadline) break;
    }
    return events;
}

// Faults the random input found, each as the smallest input that shows it.

struct SelectRow {
    std::int64_t start;
    std::int64_t length;
};

// select() clamps to the text but not to its characters: an end between a CR and its LF is
// left there, so that selectedText() starts or ends with half a line break and the caret sits
// inside one. (Reachable through the accessible interface, whose offsets count break bytes.)
TEST(ViewerPropertyRegressions, SelectLeavesNoEndInsideACrLf) {
    const SelectRow rows[] = {{2, 0}, {0, 2}, {2, 3}, {5, -1}, {7, 1}};
    JournalViewer viewer;
    viewer.resize(500, 300);
    const std::string text = "a\r\nb\r\n\r\nc";
    viewer.setText(std::string(text));
    for (const SelectRow& row : rows) {
        viewer.select(row.start, row.length);
        const std::int64_t start = viewer.selectionStart();
        const std::int64_t end = start + viewer.selectionLength();
        EXPECT_FALSE(SplitsCrLf(text, start) || SplitsCrLf(text, end))
            << "select(" << row.start << ", " << row.length << ") gave [" << start << ", " << end
            << ")";
    }
}

// `viewer` showing `scanned`'s text grown by `appended` journal bytes, as the window grows it.
void Grow(JournalViewer& viewer, journal_test::ScannedJournal& scanned, std::string_view appended) {
    scanned.journal->append(appended);
    journal::Growth growth =
        journal::GrowJournalText(viewer.journalText(), scanned.journal->size());
    ASSERT_EQ(growth.status, journal::Growth::Status::Grown);
    viewer.setGrownText(std::move(growth.text));
}

// The top row was kept as a row of the last line's pieces: once the line grew past kPieceBytes
// and was cut, that row was past the end of the new first piece, and the view jumped back to
// the line's start.
TEST(ViewerPropertyRegressions, LastLineGrownPastACutKeepsTheTopRow) {
    for (const journal_test::Keeping keeping :
         {journal_test::Keeping::InMemory, journal_test::Keeping::OnDemand}) {
        SCOPED_TRACE(journal_test::KeepingName(keeping));
        // One space, where the line grown is cut: its first piece has fewer rows than it had.
        std::string line(JournalViewer::kPieceBytes, 'x');
        line[JournalViewer::kPieceBytes - 400] = ' ';
        journal_test::ScannedJournal scanned =
            journal_test::Scan(JournalOfBytes("first\r\n" + line), 64, keeping);
        JournalViewer viewer;
        viewer.resize(120, 100);
        viewer.show();
        viewer.setText(scanned.text);
        viewer.verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
        const std::int64_t top = viewer.firstVisiblePosition();
        ASSERT_GT(top, 7 + 3000);
        Grow(viewer, scanned, journal_test::LatinUnits("yyyy"));
        // The text at the top stays on the top row.
        EXPECT_EQ(viewer.rowAround(top).first, viewer.firstVisiblePosition())
            << "the top was at " << top;
    }
}

struct CrMetRow {
    const char* name;
    std::function<void(JournalViewer&)> select;
    std::int64_t start, length, caret;
};

// A text ending in a CR whose LF is appended later: an end of the selection after the CR was
// left between the two.
TEST(ViewerPropertyRegressions, CrMetByItsLfLeavesNoEndInsideTheBreak) {
    const CrMetRow rows[] = {
        {"caret after the CR", [](JournalViewer& v) { v.select(0, 3); }, 0, 4, 4},
        {"anchor after the CR",
         [](JournalViewer& v) {
             QTest::keyClick(&v, Qt::Key_End, Qt::ControlModifier);
             QTest::keyClick(&v, Qt::Key_Left, Qt::ShiftModifier);
         },
         2, 2, 2},
    };
    for (const CrMetRow& row : rows) {
        SCOPED_TRACE(row.name);
        journal_test::ScannedJournal scanned =
            journal_test::Scan(JournalOfBytes("ab\r"), 64, journal_test::Keeping::InMemory);
        JournalViewer viewer;
        viewer.resize(300, 100);
        viewer.show();
        viewer.setText(scanned.text);
        row.select(viewer);
        Grow(viewer, scanned, journal_test::LatinUnits("\ncd"));
        ASSERT_EQ(viewer.content(), "ab\r\ncd");
        EXPECT_EQ(viewer.selectionStart(), row.start);
        EXPECT_EQ(viewer.selectionLength(), row.length);
        EXPECT_EQ(viewer.caretPosition(), row.caret);
    }
}

constexpr int kEventsPerRun = 150;
constexpr int kProbeEvery = 30;

void InvariantsHoldUnderRandomInput(Store store) {
    const std::uint32_t base = journal_test::TestSeed();
    const bool replaying = std::getenv("QUILLMERE_SEED") != nullptr;
    const double seconds = EnvSeconds("QUILLMERE_PROPERTY_SECONDS", 20);
    const std::set<std::string> tolerated = Strict() ? std::set<std::string>{} : kKnownFaults;
    std::cout << "[ property ] base seed " << base << " (replay one run with QUILLMERE_SEED), "
              << seconds << " s, text " << (store == Store::InMemory ? "in memory" : "on demand")
              << std::endl;

    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(seconds));
    std::map<std::string, int> toleratedSeen;
    std::map<std::string, int> searchesSeen;
    std::map<std::string, int> appendsSeen;
    long totalEvents = 0;
    int runs = 0;
    for (std::uint32_t seed = base; runs == 0 || (!replaying && Clock::now() < deadline); ++seed) {
        ++runs;
        Rng rng(seed);
        const Text text = MakeText(rng);
        const Shown shown = ShownOf(text, store, seed);
        ViewerRun run(shown, tolerated);
        ASSERT_TRUE(run.started()) << "the viewer was never shown";
        ASSERT_TRUE(run.holdsTheText())
            << journal_test::SeedTrace(seed) << ": the viewer, " << shown.Describe()
            << ", does not hold the text " << text.recipe;
        std::vector<Event> events;
        if (const char* given = std::getenv("QUILLMERE_PROPERTY_EVENTS")) {
            // The text of the seed with the events given, as a shrunk failure printed them.
            for (const Event& e : Parse(given)) {
                events.push_back(e);
                const bool ok = run.Apply(e);
                std::cout << "  " << Describe(e) << " -> " << run.State() << std::endl;
                if (!ok) break;
            }
            if (run.failure()) FAIL() << run.failure()->check << ": " << run.failure()->what;
            return;
        }
        Event initial[] = {{Kind::Resize, PickInt(rng, 40, 900), PickInt(rng, 30, 700)},
                           {Kind::Font, PickInt(rng, 3, 30)}};
        bool ok = true;
        for (const Event& e : initial) {
            events.push_back(e);
            ok = ok && run.Apply(e);
        }
        for (int i = 0; ok && i < kEventsPerRun; ++i) {
            Event e = i % kProbeEvery == kProbeEvery - 1
                          ? Event{Kind::Probe, (Chance(rng, 50) ? 1 : -1) * Pick(rng, 0, 60)}
                          : run.Generate(rng);
            events.push_back(e);
            ok = run.Apply(e);
            if (!replaying && Clock::now() >= deadline) break;
        }
        totalEvents += static_cast<long>(events.size());
        for (const auto& [check, count] : run.toleratedSeen()) toleratedSeen[check] += count;
        for (const auto& [how, count] : run.searchesSeen()) searchesSeen[how] += count;
        for (const auto& [how, count] : run.appendsSeen()) appendsSeen[how] += count;
        if (ok) continue;

        const Failure failure = *run.failure();
        std::cout << "[ property ] run seed " << seed << " failed after " << events.size()
                  << " events: " << failure.check << ": " << failure.what << "\n  text "
                  << text.recipe << ", " << shown.bytes.size() << " bytes " << shown.Describe()
                  << "\n  events:" << Describe(events) << std::endl;
        const auto shrinkDeadline =
            Clock::now() +
            std::chrono::duration_cast<Clock::duration>(
                std::chrono::duration<double>(EnvSeconds("QUILLMERE_SHRINK_SECONDS", 20)));
        const std::vector<Event> shrunk =
            Shrink(shown, events, failure.check, tolerated, shrinkDeadline);
        const std::optional<Failure> again = Replay(shown, shrunk, tolerated);
        FAIL() << failure.check << ": " << failure.what << "\n"
               << journal_test::SeedTrace(seed) << "\ntext " << text.recipe << ", "
               << shown.bytes.size() << " bytes " << shown.Describe() << "\nshrunk to "
               << shrunk.size() << " events:" << Describe(shrunk) << "\nwhich fail with: "
               << (again ? again->check + ": " + again->what : std::string("(nothing)"));
    }
    std::cout << "[ property ] " << runs << " runs, " << totalEvents << " events";
    for (const auto& [check, count] : toleratedSeen) {
        std::cout << "; known fault " << check << " seen " << count << " times";
    }
    std::cout << "\n[ property ] searches:";
    for (const auto& [how, count] : searchesSeen) std::cout << ' ' << how << ' ' << count;
    std::cout << "\n[ property ] appends:";
    for (const auto& [how, count] : appendsSeen) std::cout << ' ' << how << ' ' << count;
    std::cout << std::endl;
}

TEST(ViewerProperty, InvariantsHoldUnderRandomInput) {
    InvariantsHoldUnderRandomInput(Store::InMemory);
}

// The same on the text decoded again from a journal in memory as the viewer reads it, in blocks
// as small as two journal bytes.
TEST(ViewerProperty, InvariantsHoldUnderRandomInputOnDemand) {
    InvariantsHoldUnderRandomInput(Store::OnDemand);
}

}  // namespace
