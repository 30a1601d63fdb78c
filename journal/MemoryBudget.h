#pragma once

#include <cstdint>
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

// A cgroup with a memory limit, and what its processes use now.
struct CgroupMemory {
    std::uint64_t limit = 0;
    std::uint64_t usage = 0;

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

// The least of MemAvailable and each cgroup's limit less its usage; none when no figure is known.
std::optional<std::uint64_t> MemoryBudget(const MemoryFigures& figures);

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
