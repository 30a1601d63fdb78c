/*
 * Turns the texts of /proc and cgroup files into byte counts and a cgroup's folder, and decides
 * from such figures how much memory may be taken. The parsers work on text handed to them, open no
 * file, and answer nullopt for what they cannot read. MemoryBudget folds the known figures into
 * their least, which KeepTextInMemory holds against one text's size and MemoryAllowance draws down
 * over many grants. An absent budget limits nothing, while a budget of zero refuses. Only
 * MemoryAllowance keeps state between calls.
 */
#include "journal/MemoryBudget.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

namespace journal {

namespace {

// Cgroup v1 says "no limit" with the largest count of pages in bytes, a little under 2^63 and
// depending on the page size; no real limit comes near this.
constexpr std::uint64_t kNoLimitFrom = std::uint64_t{1} << 62;

// The result is a view into the caller's text, so it lasts no longer than that text. Blanks alone
// come out empty, which ParseCount refuses.
std::string_view Trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// A whole field of decimal digits and nothing else.
std::optional<std::uint64_t> ParseCount(std::string_view text) {
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars stops at the first character that is not a digit, so "12 kB" leaves `stop` short
    // of `end` and is refused. `error` also covers a number too large for 64 bits.
    if (text.empty() || error != std::errc() || stop != end) {
        return std::nullopt;
    }
    return value;
}

// The lines of a text, without their LFs, one at a time.
class Lines {
public:
    explicit Lines(std::string_view text) : rest_(text) {}
    bool next(std::string_view& line) {
        if (rest_.empty()) {
            return false;
        }
        // Without an LF, find gives npos and the minimum makes it the rest's size. "ab\ncd" gives
        // "ab", then "cd"; an LF at the very end adds no empty line after it.
        const std::size_t end = std::min(rest_.find('\n'), rest_.size());
        line = rest_.substr(0, end);
        rest_.remove_prefix(std::min(end + 1, rest_.size()));
        return true;
    }

private:
    std::string_view rest_;
};

// The fields of a line between single separators.
std::vector<std::string_view> Split(std::string_view line, char separator) {
    std::vector<std::string_view> fields;
    for (;;) {
        const std::size_t end = line.find(separator);
        // Empty fields are kept, so "a,,b" gives three and an empty line gives one. Callers can
        // therefore rely on a field's index.
        fields.push_back(line.substr(0, end));
        if (end == std::string_view::npos) {
            return fields;
        }
        line.remove_prefix(end + 1);
    }
}

bool Lists(std::string_view commaList, std::string_view item) {
    const std::vector<std::string_view> items = Split(commaList, ',');
    return std::find(items.begin(), items.end(), item) != items.end();
}

// mountinfo writes a space, a tab, an LF and a backslash in a path as three octal digits.
std::string Unescape(std::string_view field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // `i + 3` is the index of the last digit, so a backslash too near the end is copied as it
        // stands. "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string_view digits = field.substr(i + 1, 3);
            if (std::all_of(digits.begin(), digits.end(),
                            [](char c) { return c >= '0' && c <= '7'; })) {
                out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 +
                                         (digits[2] - '0'));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

// `path` as seen under a mount of the hierarchy's folder `root`: "" for the root itself, and
// the mount's own folder too when the path lies outside what the mount shows.
std::string UnderRoot(std::string_view path, std::string_view root) {
    while (root.size() > 1 && root.back() == '/') {
        root.remove_suffix(1);
    }
    if (root != "/") {
        // The character after the root must be a slash, or "/a" would pass for a parent of "/ab".
        // With root "/a", "/a/b" becomes "/b" and "/a" becomes "".
        if (path.substr(0, root.size()) != root ||
            (path.size() > root.size() && path[root.size()] != '/')) {
            return {};
        }
        path.remove_prefix(root.size());
    }
    while (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    return std::string(path);
}

}  // namespace

std::optional<std::uint64_t> MemoryBudget(const MemoryFigures& figures) {
    std::optional<std::uint64_t> budget = figures.memAvailable;
    for (const CgroupMemory& cgroup : figures.cgroups) {
        // Taking off at most the usage itself keeps the unsigned difference from wrapping. With
        // limit 100, usage 70 and reclaimable 30, 40 count as used and the room is 60.
        const std::uint64_t used = cgroup.usage - std::min(cgroup.usage, cgroup.reclaimable);
        // Usage can pass the limit for a moment while the kernel reclaims.
        const std::uint64_t room = cgroup.limit > used ? cgroup.limit - used : 0;
        budget = budget ? std::min(*budget, room) : room;
    }
    return budget;
}

MemoryAllowance::MemoryAllowance(std::function<MemoryFigures()> readFigures)
    : readFigures_(std::move(readFigures)) {}

namespace {

// Whether `bytes` more fit in `usable` beside `taken`.
bool Fits(std::optional<std::uint64_t> usable, std::uint64_t taken, std::uint64_t bytes) {
    // Comparing with what is left, once `taken` is known to be within `usable`, avoids both a sum
    // that could overflow and a difference that could wrap.
    return !usable || (taken <= *usable && bytes <= *usable - taken);
}

}  // namespace

bool MemoryAllowance::mayTake(std::uint64_t bytes) {
    // The request itself counts towards the threshold, so one of 10 MiB gets fresh figures even
    // right after a reading.
    if (!read_ || grantedSinceRead_ + bytes > kRereadBytes) {
        const std::optional<std::uint64_t> room =
            readFigures_ ? MemoryBudget(readFigures_()) : std::nullopt;
        // The margin is settled at the first reading and stays at its floor if that gave no
        // budget. A first budget of 1 GiB sets aside 128 MiB; one of 100 MiB sets aside the 32 MiB
        // floor, leaving 68 MiB.
        if (!read_ && room) {
            margin_ = std::max(kMemoryMarginFloor, *room / kMarginShare);
        }
        usable_ = room ? std::optional(*room - std::min(*room, margin_)) : std::nullopt;
        if (!read_) {
            firstUsable_ = usable_;
        }
        read_ = true;
        grantedSinceRead_ = 0;
    }
    // Fresh figures may miss granted memory that is still untouched. With 68 MiB usable at first
    // and 60 MiB granted, a new reading could still show 68 MiB, but the second test refuses 10
    // MiB more. A refusal leaves both counters as they were.
    if (!Fits(usable_, grantedSinceRead_, bytes) || !Fits(firstUsable_, granted_, bytes)) {
        return false;
    }
    granted_ += bytes;
    grantedSinceRead_ += bytes;
    return true;
}

bool KeepTextInMemory(std::uint64_t textBytes, const MemoryFigures& figures) {
    if (textBytes >= kInMemoryTextLimit) {
        return false;
    }
    const std::optional<std::uint64_t> budget = MemoryBudget(figures);
    // The comparison is strict: with a budget of 400 MiB, a text of exactly 50 MiB is not kept,
    // and one a byte shorter is.
    return !budget || textBytes < *budget / kInMemoryTextShare;
}

std::optional<std::uint64_t> ParseMemAvailable(std::string_view meminfo) {
    constexpr std::string_view kKey = "MemAvailable:";
    Lines lines(meminfo);
    std::string_view line;
    while (lines.next(line)) {
        // substr shortens itself to the line, so a line shorter than the key simply compares
        // unequal. The first line with the key decides, even when its value is garbled.
        if (line.substr(0, kKey.size()) != kKey) {
            continue;
        }
        std::string_view value = Trim(line.substr(kKey.size()));
        constexpr std::string_view kUnit = "kB";
        if (value.size() < kUnit.size() || value.substr(value.size() - kUnit.size()) != kUnit) {
            return std::nullopt;
        }
        const std::optional<std::uint64_t> kib =
            ParseCount(Trim(value.substr(0, value.size() - kUnit.size())));
        // Checked before multiplying, as the product could wrap round to a small, believable
        // figure. "2048 kB" gives 2097152.
        if (!kib || *kib > std::numeric_limits<std::uint64_t>::max() / 1024) {
            return std::nullopt;
        }
        return *kib * 1024;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> ParseCgroupLimit(std::string_view text) {
    const std::optional<std::uint64_t> limit = ParseCount(Trim(text));
    // "max" is not a number, so it leaves here by the same way as garbled text. A limit of 0 is a
    // real one and is returned.
    if (!limit || *limit >= kNoLimitFrom) {
        return std::nullopt;
    }
    return limit;
}

std::optional<std::uint64_t> ParseCgroupUsage(std::string_view text) {
    return ParseCount(Trim(text));
}

std::optional<std::uint64_t> ParseReclaimableCache(std::string_view memoryStat, bool v2) {
    const std::string_view key = v2 ? "inactive_file" : "total_inactive_file";
    Lines lines(memoryStat);
    std::string_view line;
    while (lines.next(line)) {
        // The space after the key rules out longer names that begin alike, and the size test makes
        // reading that character valid.
        if (line.size() > key.size() && line.substr(0, key.size()) == key &&
            line[key.size()] == ' ') {
            return ParseCount(Trim(line.substr(key.size() + 1)));
        }
    }
    return std::nullopt;
}

std::optional<CgroupFolder> FindCgroupFolder(std::string_view selfCgroup,
                                             std::string_view mountinfo) {
    // "hierarchy:controllers:path"; v2's hierarchy is 0 with no controllers named.
    std::optional<std::string_view> v1Path;
    std::optional<std::string_view> v2Path;
    Lines cgroupLines(selfCgroup);
    std::string_view line;
    while (cgroupLines.next(line)) {
        const std::size_t first = line.find(':');
        // Only the first two colons divide the line, so a path may hold colons itself.
        // "4:cpu,memory:/app" gives the controllers "cpu,memory" and the path "/app".
        const std::size_t second =
            first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos) {
            continue;
        }
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view path = line.substr(second + 1);
        if (Lists(controllers, "memory")) {
            v1Path = path;
        } else if (line.substr(0, first) == "0" && controllers.empty()) {
            v2Path = path;
        }
    }

    // "id parent major:minor root mountpoint options [optional...] - type source superoptions"
    std::optional<CgroupFolder> v2;
    Lines mountLines(mountinfo);
    while (mountLines.next(line)) {
        const std::vector<std::string_view> fields = Split(line, ' ');
        const auto dash = std::find(fields.begin(), fields.end(), "-");
        // The number of optional fields varies, so the type and super options are counted from the
        // dash. These tests make sure that fields 3 and 4 and the three after the dash exist
        // before they are read.
        if (fields.size() < 5 || dash == fields.end() || fields.end() - dash < 4) {
            continue;
        }
        const std::string_view type = dash[1];
        const std::string_view superOptions = dash[3];
        const std::string root = Unescape(fields[3]);
        if (v1Path && type == "cgroup" && Lists(superOptions, "memory")) {
            return CgroupFolder{Unescape(fields[4]), UnderRoot(*v1Path, root), false};
        }
        // The first v2 mount is only remembered, not returned, because a v1 memory mount further
        // down still takes precedence.
        if (v2Path && !v2 && type == "cgroup2") {
            v2 = CgroupFolder{Unescape(fields[4]), UnderRoot(*v2Path, root), true};
        }
    }
    return v2;
}

}  // namespace journal
