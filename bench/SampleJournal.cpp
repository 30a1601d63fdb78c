/*
 * Builds log-like journals from a seed, together with the text and counts a decoder must give for
 * them. Generator composes one line at a time from random draws, then passes it unit by unit to a
 * step that stores the raw bytes and the expected decoded text side by side. The clock and the
 * swallowing of a first unit carry over from line to line, so a journal has to come from one
 * generator, in order. Changing the number or order of draws, or a word table, changes the output
 * for every seed.
 */
#include "SampleJournal.h"

#include <array>
#include <string_view>
#include <utility>

namespace bench {

namespace {

// splitmix64: tiny, and easy to repeat exactly in make_journal.py.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}

    std::uint64_t Next() {
        state_ += 0x9E3779B97F4A7C15u;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }

private:
    std::uint64_t state_;
};

// No word may hold "ошибка" or "mismatch": the search benchmark plants them at the very end.
constexpr std::array<std::u16string_view, 62> kLatinWords = {
    u"request",  u"response", u"session", u"opened",  u"closed",   u"connection", u"timeout",
    u"retry",    u"queue",    u"worker",  u"started", u"stopped",  u"value",      u"record",
    u"index",    u"buffer",   u"flushed", u"bytes",   u"read",     u"written",    u"cache",
    u"hit",      u"miss",     u"config",  u"loaded",  u"module",   u"service",    u"status",
    u"OK",       u"failed",   u"user",    u"login",   u"logout",   u"disk",       u"sector",
    u"checksum", u"verified", u"packet",  u"sent",    u"received", u"port",       u"host",
    u"thread",   u"pool",     u"task",    u"done",    u"pending",  u"skipped",    u"file",
    u"path",     u"Saved",    u"Loading", u"Reading", u"Writing",  u"the",        u"of",
    u"to",       u"and",      u"in",      u"for",     u"with",     u"from",
};

// The words with "ё" are the source of the unmapped count: outside plain mode each such letter
// decodes to '?'.
constexpr std::array<std::u16string_view, 20> kCyrillicWords = {
    u"файл",   u"запись", u"журнал",     u"данные",   u"строка",   u"открыт",   u"закрыт",
    u"готово", u"Сервер", u"Клиент",     u"ВНИМАНИЕ", u"сеанс",    u"завершён", u"пользователь",
    u"всё",    u"Отчёт",  u"соединение", u"ожидание", u"Проверка", u"успешно",
};

// Repeats are weights: half the entries are INFO. The length must stay 8, as the index is three
// bits of a draw.
constexpr std::array<std::u16string_view, 8> kLevels = {
    u"INFO", u"INFO", u"INFO", u"DEBUG", u"WARN", u"TRACE", u"INFO", u"DEBUG",
};

constexpr char16_t kEmDash = u'\u2014';
constexpr char16_t kEllipsis = u'\u2026';
constexpr char16_t kSmallYo = u'\u0451';
constexpr char16_t kSmallYe = u'\u0435';

// Digits are collected lowest first, then appended in reverse. `width` is a minimum, padded with
// zeros: 7 at width 2 gives "07", 123 gives "123". Twenty digits hold the largest 64-bit value, so
// `width` may not exceed 20.
void AppendNumber(std::u16string& line, std::uint64_t value, int width) {
    std::array<char16_t, 20> digits{};
    int count = 0;
    do {
        digits[static_cast<std::size_t>(count++)] = static_cast<char16_t>(u'0' + value % 10);
        value /= 10;
    } while (value != 0 || count < width);
    while (count > 0) {
        line.push_back(digits[static_cast<std::size_t>(--count)]);
    }
}

class Generator {
public:
    Generator(std::uint64_t seed, bool withBytes, bool plain = false)
        : random_(seed), withBytes_(withBytes), plain_(plain) {}

    void Line() {
        const std::uint64_t r = random_.Next();
        // From 40 to 105 units. Whole words are added until the target is reached, so a line may
        // pass it: at most 104 + 3 + 12, then an ellipsis and CR LF, 122 units or 244 bytes.
        const std::size_t target = 40 + r % 66;
        const bool ellipsis = ((r >> 8) & 15) == 0;
        clockMs_ += 1 + (r >> 16) % 1000;

        line_.clear();
        AppendNumber(line_, clockMs_ / 3600000 % 24, 2);
        line_.push_back(u':');
        AppendNumber(line_, clockMs_ / 60000 % 60, 2);
        line_.push_back(u':');
        AppendNumber(line_, clockMs_ / 1000 % 60, 2);
        line_.push_back(u'.');
        AppendNumber(line_, clockMs_ % 1000, 3);
        line_.push_back(u' ');
        line_ += kLevels[(r >> 32) & 7];

        while (line_.size() < target) {
            // One draw decides the whole word from separate bits: the low four its kind (2 in 16
            // Cyrillic, 1 a number, the rest Latin), the next five the dash, those from 16 up the
            // pick.
            const std::uint64_t w = random_.Next();
            if (((w >> 4) & 31) == 0 && !plain_) {
                line_ += u" ";
                line_.push_back(kEmDash);
                line_ += u" ";
            } else {
                line_.push_back(u' ');
            }
            const std::uint64_t kind = w & 15;
            const std::uint64_t pick = w >> 16;
            if (kind < 2) {
                line_ += kCyrillicWords[pick % kCyrillicWords.size()];
            } else if (kind == 2) {
                AppendNumber(line_, pick % 100000, 1);
            } else {
                line_ += kLatinWords[pick % kLatinWords.size()];
            }
        }
        if (ellipsis && !plain_) {
            line_.push_back(kEllipsis);
        }
        line_ += u"\r\n";

        for (std::size_t i = 0; i < line_.size(); ++i) {
            Unit(line_[i], i == 0 && swallowFirst_);
        }
        // Set only after this line's units are out, since the loop above still needs the previous
        // line's value.
        swallowFirst_ = ellipsis && !plain_;
        ++out_.lines;
    }

    SampleJournal& Out() { return out_; }

private:
    // Appends one unit and what the decoder makes of it. Every unit the decoder drops here is
    // followed by a space or a CR, never by a low byte the scan would take for a rule.
    void Unit(char16_t unit, bool swallowed) {
        if (plain_ && unit == kSmallYo) {
            unit = kSmallYe;
        }
        const auto low = static_cast<std::uint8_t>(unit & 0xFF);
        const auto high = static_cast<std::uint8_t>(unit >> 8);
        if (withBytes_) {
            out_.bytes.push_back(low);
            out_.bytes.push_back(high);
        }
        // The bytes keep a swallowed unit; only the decoded text lacks it, so "01:" at the start
        // of a line is expected as "1:".
        if (swallowed) {
            return;
        }
        if (high == 0x00) {
            out_.decoded.push_back(static_cast<char>(low));
        } else if (high == 0x04) {
            // U+0410 to U+044F map in one run to 0xC0 to 0xFF: low byte 0x10 + 0xB0 = 0xC0. Units
            // with another high byte, the dash and the ellipsis, add nothing to the text.
            if (low >= 0x10 && low <= 0x4F) {
                out_.decoded.push_back(static_cast<char>(low + 0xB0));
            } else {
                out_.decoded.push_back('?');
                ++out_.unmapped;
            }
        }
    }

    SplitMix64 random_;
    bool withBytes_;
    bool plain_;
    std::uint64_t clockMs_ = 0;
    bool swallowFirst_ = false;
    std::u16string line_;
    SampleJournal out_;
};

}  // namespace

SampleJournal MakeSampleJournal(std::size_t minBytes, std::uint64_t seed) {
    Generator generator(seed, true);
    // The spare 512 bytes take the line that crosses `minBytes`, so the buffers do not grow on the
    // way. Decoded text needs half, at most one byte per two-byte unit.
    generator.Out().bytes.reserve(minBytes + 512);
    generator.Out().decoded.reserve(minBytes / 2 + 512);
    while (generator.Out().bytes.size() < minBytes) {
        generator.Line();
    }
    return std::move(generator.Out());
}

SampleJournal MakePlainJournal(std::size_t minBytes, std::uint64_t seed) {
    Generator generator(seed, true, true);
    generator.Out().bytes.reserve(minBytes + 512);
    generator.Out().decoded.reserve(minBytes / 2 + 512);
    while (generator.Out().bytes.size() < minBytes) {
        generator.Line();
    }
    return std::move(generator.Out());
}

SampleJournal StreamPlainJournal(std::uint64_t minBytes, std::uint64_t seed,
                                 const std::function<void(const SampleJournal& stretch)>& sink) {
    constexpr std::size_t kStretchBytes = std::size_t{4} << 20;
    Generator generator(seed, true, true);
    SampleJournal& out = generator.Out();
    out.bytes.reserve(kStretchBytes + 512);
    out.decoded.reserve(kStretchBytes / 2 + 512);
    std::uint64_t written = 0;
    while (written < minBytes) {
        const std::size_t before = out.bytes.size();
        generator.Line();
        written += out.bytes.size() - before;
        // The second test hands over the last, shorter stretch: 10 MiB arrives as two stretches of
        // just over 4 MiB and one of under 2. The buffers are cleared after the call, so the sink
        // must copy what it keeps; `lines` and `unmapped` run on as totals. With `minBytes` zero
        // the sink is not called.
        if (out.bytes.size() >= kStretchBytes || written >= minBytes) {
            sink(out);
            out.bytes.clear();
            out.decoded.clear();
        }
    }
    SampleJournal totals;
    totals.lines = out.lines;
    totals.unmapped = out.unmapped;
    return totals;
}

std::string MakeSampleText(std::size_t minBytes, std::uint64_t seed) {
    // No bytes are stored here, so the loop has to measure the decoded text.
    Generator generator(seed, false);
    generator.Out().decoded.reserve(minBytes + 512);
    while (generator.Out().decoded.size() < minBytes) {
        generator.Line();
    }
    return std::move(generator.Out().decoded);
}

}  // namespace bench
