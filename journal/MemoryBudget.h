#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace journal {

// Whether a journal's decoded text is kept whole in memory or decoded again when it is shown,
// worked out from figures the caller reads from the system, so that any figures can be tried.

// Text at or past this size is decoded on demand however much memory there is.
inline constexpr std::uint64_t kInMemoryTextLimit = std::uint64_t{64} << 20;
// Text kept in memory stays under this share of what the process may use.
inline constexpr std::uint64_t kInMemoryTextShare = 8;

// A cgroup with a memory limit, and what its processes use now. Usage counts the file cache
// charged to the cgroup too; the part of it the kernel drops first, when memory runs short,
// is `reclaimable`, so that reading a big journal through does not look like using memory.
struct CgroupMemory {
    std::uint64_t limit = 0;
    std::uint64_t usage = 0;
    std::uint64_t reclaimable = 0;

    friend bool operator==(const CgroupMemory&, const CgroupMemory&) = default;
};

// What the system says of the memory this process may use; a figure it does not give is left
// out.
struct MemoryFigures {
    // MemAvailable of /proc/meminfo, in bytes.
    std::optional<std::uint64_t> memAvailable;
    // Every cgroup with a limit, from the process's own up to the root: a parent's limit holds
    // its children too.
    std::vector<CgroupMemory> cgroups;
};

// The least of MemAvailable and each cgroup's limit less its usage (less what of that usage is
// reclaimable); none when no figure is known.
std::optional<std::uint64_t> MemoryBudget(const MemoryFigures& figures);

// Whether `bytes` more may be taken for something that grows with a journal or a selection.
// Asked before the memory is taken: on Linux an allocation seldom fails, the process is killed
// instead when it touches more than there is.
using MemoryCheck = std::function<bool(std::uint64_t bytes)>;

// Grants memory against the budget, the figures read again now and then as it is used, so that
// what other programs take meanwhile counts too. Always keeps a margin free, for what the
// program takes besides (layouts, buffers, the toolkit): the larger of kMemoryMarginFloor and
// an eighth of the budget first read. Memory granted is often not yet touched, so not yet in
// the figures: what is granted is also counted against the budget first read, in full. With no
// figures known, everything is granted, as nothing could be told anyway. For one thread.
class MemoryAllowance {
public:
    static constexpr std::uint64_t kMemoryMarginFloor = std::uint64_t{32} << 20;
    static constexpr std::uint64_t kMarginShare = 8;
    // The figures are read again once this much more has been granted since they were read.
    static constexpr std::uint64_t kRereadBytes = std::uint64_t{8} << 20;

    explicit MemoryAllowance(std::function<MemoryFigures()> readFigures);

    // True, and counted as taken, when `bytes` more fit with the margin left.
    bool mayTake(std::uint64_t bytes);
    // This allowance as a MemoryCheck, which refers to it.
    MemoryCheck check() {
        return [this](std::uint64_t bytes) { return mayTake(bytes); };
    }

private:
    std::function<MemoryFigures()> readFigures_;
    bool read_ = false;
    // What could be taken without going into the margin: when first read, and when last read.
    std::optional<std::uint64_t> firstUsable_;
    std::optional<std::uint64_t> usable_;
    std::uint64_t margin_ = kMemoryMarginFloor;
    std::uint64_t granted_ = 0;
    std::uint64_t grantedSinceRead_ = 0;
};

// True when a decoded text of `textBytes` is to be kept whole in memory: under
// kInMemoryTextLimit and under an eighth of the budget. With no budget known, the size alone
// decides.
bool KeepTextInMemory(std::uint64_t textBytes, const MemoryFigures& figures);

// MemAvailable in bytes from the text of /proc/meminfo; none when it is missing or garbled.
std::optional<std::uint64_t> ParseMemAvailable(std::string_view meminfo);

// A cgroup's limit from the text of cgroup v2's memory.max or v1's memory.limit_in_bytes; none
// when it sets no limit ("max", or v1's page-rounded largest value) or cannot be read as one.
std::optional<std::uint64_t> ParseCgroupLimit(std::string_view text);

// A count of bytes such as memory.current or memory.usage_in_bytes hold; none when garbled.
std::optional<std::uint64_t> ParseCgroupUsage(std::string_view text);

// The file cache the kernel reclaims first, from the text of a cgroup's memory.stat: v2's
// inactive_file, or v1's total_inactive_file (its children's too, as its usage counts them);
// none when the line is missing or garbled.
std::optional<std::uint64_t> ParseReclaimableCache(std::string_view memoryStat, bool v2);

// Where a process's memory cgroup is: under `mountPoint`, the folder `path` ("" for the mount's
// own folder, else "/a/b"), whose files are named for cgroup v2 when `v2`, else for v1.
struct CgroupFolder {
    std::string mountPoint;
    std::string path;
    bool v2 = false;

    friend bool operator==(const CgroupFolder&, const CgroupFolder&) = default;
};

// The memory cgroup from the texts of /proc/self/cgroup and /proc/self/mountinfo: v1's memory
// controller when the process has one, else the v2 hierarchy; none when neither is mounted.
std::optional<CgroupFolder> FindCgroupFolder(std::string_view selfCgroup,
                                             std::string_view mountinfo);

}  // namespace journal
