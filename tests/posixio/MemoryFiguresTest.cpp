#include "posixio/MemoryFigures.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

// A folder standing for the file system's root, with the /proc and cgroup files a test writes.
class FakeRoot {
public:
    FakeRoot() {
        std::string pattern = (fs::temp_directory_path() / "quillmere-memory-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        root_ = pattern;
    }
    ~FakeRoot() {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    FakeRoot(const FakeRoot&) = delete;
    FakeRoot& operator=(const FakeRoot&) = delete;

    void write(const std::string& path, const std::string& text) const {
        const fs::path file = root_ / path.substr(1);
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    std::string path() const { return root_.string(); }

private:
    fs::path root_;
};

constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// Every cgroup with a limit on the way up is read, the process's own first; "max" and a
// folder with no limit file are passed over.
TEST(ReadMemoryFigures, ReadsEachLimitFromTheProcesssCgroupUp) {
    struct Layout {
        const char* name;
        std::string selfCgroup;
        std::string mount;
        std::string limitFile;
        std::string usageFile;
        // memory.stat, with 300 bytes of file cache the kernel drops first.
        std::string stat;
    };
    const Layout layouts[] = {
        {"v2", "0::/a/b\n", "30 22 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n", "memory.max",
         "memory.current", "anon 5\ninactive_file 300\n"},
        {"v1", "4:memory:/a/b\n0::/\n",
         "35 31 0:32 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n",
         "memory.limit_in_bytes", "memory.usage_in_bytes",
         "inactive_file 7\ntotal_inactive_file 300\n"},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        const FakeRoot root;
        root.write("/proc/meminfo", "MemTotal: 9 kB\nMemAvailable:    2048 kB\n");
        root.write("/proc/self/cgroup", layout.selfCgroup);
        root.write("/proc/self/mountinfo", layout.mount);
        const std::string folder =
            layout.name == std::string("v2") ? "/sys/fs/cgroup" : "/sys/fs/cgroup/memory";
        root.write(folder + "/a/b/" + layout.limitFile, "2147483648\n");
        root.write(folder + "/a/b/" + layout.usageFile, "1000\n");
        root.write(folder + "/a/b/memory.stat", layout.stat);
        root.write(folder + "/a/" + layout.limitFile,
                   layout.name == std::string("v2") ? "max\n" : "9223372036854771712\n");
        root.write(folder + "/a/" + layout.usageFile, "1000\n");
        // The root's limit without its usage: the limit still counts.
        root.write(folder + "/" + layout.limitFile, "1073741824\n");

        const journal::MemoryFigures figures = posixio::ReadMemoryFigures(root.path());
        EXPECT_EQ(figures.memAvailable, std::uint64_t{2048} * 1024);
        const std::vector<journal::CgroupMemory> expected{{2 * kGiB, 1000, 300}, {kGiB, 0, 0}};
        EXPECT_EQ(figures.cgroups, expected);
    }
}

TEST(ReadMemoryFigures, LeavesOutWhatIsMissing) {
    const FakeRoot root;
    const journal::MemoryFigures nothing = posixio::ReadMemoryFigures(root.path());
    EXPECT_FALSE(nothing.memAvailable);
    EXPECT_TRUE(nothing.cgroups.empty());

    // A cgroup named whose folder is not there.
    root.write("/proc/self/cgroup", "0::/gone\n");
    root.write("/proc/self/mountinfo", "30 22 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n");
    EXPECT_TRUE(posixio::ReadMemoryFigures(root.path()).cgroups.empty());
}

// This machine's own figures: some memory is available, and a cgroup's room, when it has a
// limit, is no more than its limit.
TEST(ReadMemoryFigures, GivesSaneFiguresHere) {
    const journal::MemoryFigures figures = posixio::ReadMemoryFigures();
    ASSERT_TRUE(figures.memAvailable) << "no MemAvailable in /proc/meminfo";
    EXPECT_GT(*figures.memAvailable, std::uint64_t{1} << 20);
    EXPECT_LT(*figures.memAvailable, std::uint64_t{1} << 50);
    for (const journal::CgroupMemory& cgroup : figures.cgroups) {
        EXPECT_GT(cgroup.limit, 0u);
        EXPECT_LT(cgroup.limit, std::uint64_t{1} << 62);
    }
    const std::optional<std::uint64_t> budget = journal::MemoryBudget(figures);
    ASSERT_TRUE(budget);
    EXPECT_LE(*budget, *figures.memAvailable);
    std::cout << "MemAvailable " << *figures.memAvailable << ", " << figures.cgroups.size()
              << " cgroup limit(s), budget " << *budget << " bytes\n";
}

}  // namespace
