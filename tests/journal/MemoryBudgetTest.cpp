/*
 * Checks the memory decisions of the journal code: whether a text is small enough to keep in
 * memory, how much room the system leaves, and whether further memory may be taken. It also checks
 * the parsers for the Linux texts such figures come from, meminfo and the cgroup files. Nearly all
 * of it is table-driven: a row struct holds input and expected answer, a parameterized test
 * compares them, and the instantiation below it lists the rows. The tests pass figures and texts
 * in directly, so no result depends on the machine running them. Only the allowance cases carry
 * state, since the steps of one case run in order against a single object.
 */
#include "journal/MemoryBudget.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The 64-bit operand matters: products such as 64 * kGiB are 2^36 and would overflow 32-bit
// arithmetic.
constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// One decision to check. The name becomes part of the test's name, so it must be unique within its
// suite and hold only characters GoogleTest accepts there, without spaces or dashes.
struct KeepCase {
    const char* name;
    std::uint64_t textBytes;
    journal::MemoryFigures figures;
    bool keep;

    // GoogleTest finds this by argument-dependent lookup, so a failing row is shown by its name
    // and not as a dump of its bytes.
    friend void PrintTo(const KeepCase& row, std::ostream* os) { *os << row.name; }
};

class KeepTextInMemoryTest : public testing::TestWithParam<KeepCase> {};

TEST_P(KeepTextInMemoryTest, Decides) {
    const KeepCase& row = GetParam();
    EXPECT_EQ(journal::KeepTextInMemory(row.textBytes, row.figures), row.keep);
}

// Limits are strict: a text must be smaller than 64 MiB and smaller than an eighth of the room.
// With 1024 - 900 = 124 MiB of room the eighth is 15.5 MiB, so 15 MiB is kept and 16 MiB is not.
// In TightParent the parent leaves 2048 - 1900 = 148 MiB, an eighth of which is 18.5 MiB, too
// little for 20. Usage above the limit has to count as no room; an unsigned subtraction that
// wrapped would make it look huge.
INSTANTIATE_TEST_SUITE_P(
    Figures, KeepTextInMemoryTest,
    testing::Values(
        // With nothing known, the size alone decides.
        KeepCase{"SmallWithNoFigures", kMiB, {}, true},
        KeepCase{"JustUnderTheSizeLimit", 64 * kMiB - 1, {}, true},
        KeepCase{"AtTheSizeLimit", 64 * kMiB, {}, false},
        KeepCase{"AtTheSizeLimitWithPlenty", 64 * kMiB, {64 * kGiB, {}}, false},
        // An eighth of 400 MiB is 50 MiB.
        KeepCase{"JustUnderAnEighth", 50 * kMiB - 1, {400 * kMiB, {}}, true},
        KeepCase{"AtAnEighth", 50 * kMiB, {400 * kMiB, {}}, false},
        // A cgroup with 124 MiB of room left under its limit, on a machine with plenty.
        KeepCase{"CgroupRoomDecides", 16 * kMiB, {20 * kGiB, {{kGiB, 900 * kMiB}}}, false},
        KeepCase{"UnderAnEighthOfCgroupRoom", 15 * kMiB, {20 * kGiB, {{kGiB, 900 * kMiB}}}, true},
        KeepCase{"CgroupWithNoMemAvailable", 15 * kMiB, {std::nullopt, {{kGiB, 900 * kMiB}}}, true},
        KeepCase{"MemAvailableUnderCgroupRoom", 15 * kMiB, {100 * kMiB, {{kGiB, 0}}}, false},
        KeepCase{"UsageOverTheLimit", 1, {20 * kGiB, {{kGiB, kGiB + 1}}}, false},
        // A loose cgroup inside a tight one: the parent's room decides.
        KeepCase{"TightParent",
                 20 * kMiB,
                 {20 * kGiB, {{8 * kGiB, kGiB}, {2 * kGiB, 1900 * kMiB}}},
                 false}),
    [](const testing::TestParamInfo<KeepCase>& row) { return std::string(row.param.name); });

TEST(MemoryBudget, IsTheLeastRoomOrNoneWhenNothingIsKnown) {
    // No figures gives no budget, which differs from a budget of zero: the first grants
    // everything, the second nothing.
    EXPECT_EQ(journal::MemoryBudget({}), std::nullopt);
    // The candidates are 5 GiB available, 4 - 1 = 3 GiB in the first cgroup and 8 - 4 = 4 GiB in
    // the second; the least wins.
    EXPECT_EQ(journal::MemoryBudget({5 * kGiB, {{4 * kGiB, kGiB}, {8 * kGiB, 4 * kGiB}}}),
              3 * kGiB);
    // File cache the kernel drops first is room too; never more of it than the usage.
    EXPECT_EQ(journal::MemoryBudget({std::nullopt, {{kGiB, 900 * kMiB, 500 * kMiB}}}), 624 * kMiB);
    // Only 100 of the 200 MiB of cache count, as usage is no more than that, so the room is the
    // whole limit and never exceeds it.
    EXPECT_EQ(journal::MemoryBudget({std::nullopt, {{kGiB, 100 * kMiB, 200 * kMiB}}}), kGiB);
}

// One step of an allowance's life: the figures it would read now, and a request.
struct AllowanceStep {
    // Empty stands for a system that tells nothing, since these cases pass no cgroup figures
    // either.
    std::optional<std::uint64_t> memAvailable;
    std::uint64_t bytes;
    bool granted;
};

struct AllowanceCase {
    const char* name;
    // All steps go to the same allowance, so what earlier steps were granted weighs on later ones
    // and their order matters.
    std::vector<AllowanceStep> steps;
    // How many times the figures were read in all.
    int reads;

    friend void PrintTo(const AllowanceCase& row, std::ostream* os) { *os << row.name; }
};

class MemoryAllowanceTest : public testing::TestWithParam<AllowanceCase> {};

TEST_P(MemoryAllowanceTest, GrantsWhatLeavesTheMarginFree) {
    const AllowanceCase& row = GetParam();
    std::size_t step = 0;
    int reads = 0;
    // The callback holds step by reference and looks it up when called, so a reading made during a
    // request sees that step's figures. That is why step is declared before the allowance and
    // outside the loop.
    journal::MemoryAllowance allowance([&] {
        ++reads;
        return journal::MemoryFigures{row.steps[step].memAvailable, {}};
    });
    for (; step < row.steps.size(); ++step) {
        EXPECT_EQ(allowance.mayTake(row.steps[step].bytes), row.steps[step].granted)
            << "step " << step;
    }
    // An exact count catches both reading too often and relying on old figures for too long.
    EXPECT_EQ(reads, row.reads);
}

// Taken from the class, so the rows at the floor follow it if it changes.
constexpr std::uint64_t kFloor = journal::MemoryAllowance::kMemoryMarginFloor;

// Of 1 GiB, 128 MiB stay free, so 896 MiB can be granted and then not one byte more, though a
// request for zero bytes still passes. After the drop to 200 MiB, 72 MiB fit and 73 do not: the
// margin is still 128 MiB, not the 25 MiB that an eighth of the new figure would be, and the 8 MiB
// granted earlier are not taken off the fresh figure. In the last row the zeros in steps two and
// three would refuse if read, so their grants show that the old figure was used.
INSTANTIATE_TEST_SUITE_P(
    Steps, MemoryAllowanceTest,
    testing::Values(
        AllowanceCase{"NothingKnownGrantsAll", {{std::nullopt, 64 * kGiB, true}}, 1},
        // A small budget: the floor is kept free.
        AllowanceCase{"UpToTheFloor",
                      {{kFloor + 3 * kMiB, 3 * kMiB, true}, {kFloor + 3 * kMiB, 1, false}},
                      1},
        AllowanceCase{"LessThanTheFloor", {{kFloor - 1, 1, false}}, 1},
        // A big budget: an eighth of it is kept free, however often the figures are read;
        // and what was granted counts though the figures do not show it yet.
        AllowanceCase{"UpToAnEighthOfABigBudget",
                      {{kGiB, 896 * kMiB, true}, {kGiB, 1, false}, {kGiB, 0, true}},
                      2},
        // Read again once 8 MiB were granted since: others took memory meanwhile.
        AllowanceCase{"ReadAgainAfterEightMebibytes",
                      {{kGiB, 4 * kMiB, true},
                       {kGiB, 4 * kMiB, true},
                       {200 * kMiB, 73 * kMiB, false},
                       {200 * kMiB, 72 * kMiB, true}},
                      3},
        AllowanceCase{"NotReadForEachSmallStep",
                      {{kGiB, kMiB, true}, {0, kMiB, true}, {0, 6 * kMiB, true}, {0, kMiB, false}},
                      2}),
    [](const testing::TestParamInfo<AllowanceCase>& row) { return std::string(row.param.name); });

// Shared by the three suites that turn a text into a number; an empty value means the text must be
// rejected, not read as zero.
struct ParseCase {
    const char* name;
    std::string text;
    std::optional<std::uint64_t> value;

    friend void PrintTo(const ParseCase& row, std::ostream* os) { *os << row.name; }
};

class ParseMemAvailableTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseMemAvailableTest, Reads) {
    EXPECT_EQ(journal::ParseMemAvailable(GetParam().text), GetParam().value);
}

const char kMeminfo[] =
    "MemTotal:       24683520 kB\n"
    "MemFree:        19541468 kB\n"
    "MemAvailable:   21496788 kB\n"
    "Buffers:          262084 kB\n";

// The key has to begin its line, and the number needs its kB unit, which is multiplied by 1024.
// The too-big row is 2^54 kB, which makes 2^64 bytes, one more than 64 bits hold.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseMemAvailableTest,
    testing::Values(
        ParseCase{"Meminfo", kMeminfo, std::uint64_t{21496788} * 1024},
        ParseCase{"FirstLineNoLf", "MemAvailable: 7 kB", 7 * 1024},
        ParseCase{"Missing", "MemTotal:       24683520 kB\n", std::nullopt},
        ParseCase{"Empty", "", std::nullopt},
        ParseCase{"KeyInsideAnotherLine", "HugeMemAvailable: 5 kB\nMemAvailable: 7 kB\n", 7 * 1024},
        ParseCase{"NoUnit", "MemAvailable: 7\n", std::nullopt},
        ParseCase{"NotANumber", "MemAvailable: lots kB\n", std::nullopt},
        ParseCase{"Negative", "MemAvailable: -7 kB\n", std::nullopt},
        ParseCase{"TooBigForBytes", "MemAvailable: 18014398509481984 kB\n", std::nullopt}),
    [](const testing::TestParamInfo<ParseCase>& row) { return std::string(row.param.name); });

class ParseCgroupLimitTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseCgroupLimitTest, Reads) {
    EXPECT_EQ(journal::ParseCgroupLimit(GetParam().text), GetParam().value);
}

// The two v1 values are 2^63 - 4096 and 2^63 - 65536. Both fit in 64 bits, so they parse as
// numbers and must be recognized as meaning no limit; the overflowing row fails earlier, as a
// number.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseCgroupLimitTest,
    testing::Values(ParseCase{"Limit", "1073741824\n", kGiB},
                    ParseCase{"V2NoLimit", "max\n", std::nullopt},
                    // v1's largest page count in bytes, for 4 KiB and 64 KiB pages.
                    ParseCase{"V1NoLimit", "9223372036854771712\n", std::nullopt},
                    ParseCase{"V1NoLimitLargePages", "9223372036854710272\n", std::nullopt},
                    ParseCase{"Empty", "", std::nullopt},
                    ParseCase{"Garbage", "lots\n", std::nullopt},
                    ParseCase{"TwoNumbers", "12 34\n", std::nullopt},
                    ParseCase{"Negative", "-1\n", std::nullopt},
                    ParseCase{"Overflowing", "99999999999999999999\n", std::nullopt}),
    [](const testing::TestParamInfo<ParseCase>& row) { return std::string(row.param.name); });

TEST(ParseCgroupUsage, ReadsACountAndNothingElse) {
    // The count is above 2^32, so a parser working in 32 bits would fail here.
    EXPECT_EQ(journal::ParseCgroupUsage("4633202688\n"), std::uint64_t{4633202688});
    EXPECT_EQ(journal::ParseCgroupUsage("max\n"), std::nullopt);
    EXPECT_EQ(journal::ParseCgroupUsage(""), std::nullopt);
}

// The inputs have the formats of /proc/self/cgroup and /proc/self/mountinfo; an empty folder means
// none can be found.
struct FolderCase {
    const char* name;
    std::string selfCgroup;
    std::string mountinfo;
    std::optional<journal::CgroupFolder> folder;

    friend void PrintTo(const FolderCase& row, std::ostream* os) { *os << row.name; }
};

class FindCgroupFolderTest : public testing::TestWithParam<FolderCase> {};

TEST_P(FindCgroupFolderTest, Finds) {
    const FolderCase& row = GetParam();
    const std::optional<journal::CgroupFolder> folder =
        journal::FindCgroupFolder(row.selfCgroup, row.mountinfo);
    // Stops the test on a mismatch, because the lines below dereference both optionals once the
    // found one has a value.
    ASSERT_EQ(folder.has_value(), row.folder.has_value());
    if (folder) {
        EXPECT_EQ(folder->mountPoint, row.folder->mountPoint);
        EXPECT_EQ(folder->path, row.folder->path);
        EXPECT_EQ(folder->v2, row.folder->v2);
    }
}

// Memory shares its line with cpu, so the controller has to be found within a comma-separated
// list.
const char kV1Cgroup[] =
    "9:name=systemd:/\n"
    "4:cpu,memory:/box/70008ffb\n"
    "1:cpu:/\n"
    "0::/\n";
// The memory mount comes last, after another v1 mount and the unified one, so taking the first
// cgroup mount would be wrong. Fields like shared:15 are optional, so the file system type can
// only be located from the lone dash.
const char kHybridMounts[] =
    "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "32 31 0:29 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
    "41 31 0:38 / /sys/fs/cgroup/unified rw,relatime shared:9 - cgroup2 cgroup2 rw\n"
    "35 31 0:32 / /sys/fs/cgroup/memory rw,relatime shared:15 - cgroup cgroup rw,cpu,memory\n";
const char kV2Mounts[] =
    "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n"
    "30 22 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n";

// The expected path is the process's cgroup with the mount's root, the fourth mountinfo field,
// taken off the front: /docker/abc/inner under /docker/abc leaves /inner, and an exact match
// leaves an empty path. The prefix must end at a whole path component. Mountinfo writes a space as
// the octal escape \040, which has to be decoded in the mount point.
INSTANTIATE_TEST_SUITE_P(
    Texts, FindCgroupFolderTest,
    testing::Values(
        FolderCase{"V2", "0::/user.slice/session-2.scope\n", kV2Mounts,
                   journal::CgroupFolder{"/sys/fs/cgroup", "/user.slice/session-2.scope", true}},
        FolderCase{"V2NamespaceRoot", "0::/\n", kV2Mounts,
                   journal::CgroupFolder{"/sys/fs/cgroup", "", true}},
        // A v1 memory controller wins over the unified hierarchy beside it, which holds no
        // memory then.
        FolderCase{"V1BesideUnified", kV1Cgroup, kHybridMounts,
                   journal::CgroupFolder{"/sys/fs/cgroup/memory", "/box/70008ffb", false}},
        FolderCase{"V1NoMemoryMount", kV1Cgroup,
                   "32 31 0:29 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu\n", std::nullopt},
        FolderCase{"V2NotMounted", "0::/a\n", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n",
                   std::nullopt},
        // A container sees its own cgroup as the mount's root.
        FolderCase{"MountedAtTheProcesssCgroup", "4:memory:/docker/abc\n",
                   "35 31 0:32 /docker/abc /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n",
                   journal::CgroupFolder{"/sys/fs/cgroup/memory", "", false}},
        FolderCase{"MountedAboveTheProcesssCgroup", "0::/docker/abc/inner\n",
                   "30 22 0:26 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
                   journal::CgroupFolder{"/sys/fs/cgroup", "/inner", true}},
        // "/docker/abcd" is not inside "/docker/abc"; the mount's folder is the nearest seen.
        FolderCase{"CgroupOutsideTheMount", "0::/docker/abcd\n",
                   "30 22 0:26 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
                   journal::CgroupFolder{"/sys/fs/cgroup", "", true}},
        FolderCase{"EscapedMountPoint", "0::/a\n",
                   "30 22 0:26 / /mnt/my\\040cgroup rw - cgroup2 cgroup2 rw\n",
                   journal::CgroupFolder{"/mnt/my cgroup", "/a", true}},
        FolderCase{"Garbage", "nonsense\n", "nonsense - cgroup2\n", std::nullopt},
        FolderCase{"Empty", "", "", std::nullopt}),
    [](const testing::TestParamInfo<FolderCase>& row) { return std::string(row.param.name); });

class ParseReclaimableCacheTest : public testing::TestWithParam<ParseCase> {};

const char kV2Stat[] =
    "anon 1000\n"
    "file 7000\n"
    "active_file 3000\n"
    "inactive_file 4000\n";
// The plain and total_ lines differ in value, so reading the wrong one shows up as 8 instead of
// 4000.
const char kV1Stat[] =
    "cache 9\n"
    "inactive_file 8\n"
    "total_cache 7000\n"
    "total_inactive_file 4000\n";

TEST_P(ParseReclaimableCacheTest, Reads) {
    // The row's name selects the format: a case whose name does not start with V2 is parsed as v1,
    // so renaming one can change what it tests.
    const bool v2 = std::string_view(GetParam().name).starts_with("V2");
    EXPECT_EQ(journal::ParseReclaimableCache(GetParam().text, v2), GetParam().value);
}

// Without the total_ line v1 gives nothing and does not fall back on the plain one. Keys must
// match whole, so neither xinactive_file nor inactive_files will do.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseReclaimableCacheTest,
    testing::Values(ParseCase{"V2Stat", kV2Stat, 4000},
                    // v1 counts the children's cache in its usage, so their cache is wanted.
                    ParseCase{"V1Stat", kV1Stat, 4000},
                    ParseCase{"V1StatWithoutTotals", "inactive_file 8\n", std::nullopt},
                    ParseCase{"V2Missing", "anon 1000\nfile 7000\n", std::nullopt},
                    ParseCase{"V2NameInsideAnother", "xinactive_file 5\ninactive_files 6\n",
                              std::nullopt},
                    ParseCase{"V2Garbled", "inactive_file lots\n", std::nullopt},
                    ParseCase{"V2Empty", "", std::nullopt}),
    [](const testing::TestParamInfo<ParseCase>& row) { return std::string(row.param.name); });

}  // namespace
