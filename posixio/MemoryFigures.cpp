#include "posixio/MemoryFigures.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace posixio {

namespace {

// The whole of a small file such as /proc and cgroup files are, whose size stat does not tell;
// none when it cannot be opened or read, or runs past `limit`.
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || text.size() + static_cast<std::size_t>(got) > limit) {
            ::close(fd);
            if (got == 0) {
                return text;
            }
            return std::nullopt;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

constexpr std::size_t kSmallFileLimit = std::size_t{4} << 20;

}  // namespace

journal::MemoryFigures ReadMemoryFigures() {
    return ReadMemoryFigures("");
}

journal::MemoryFigures ReadMemoryFigures(const std::string& root) {
    journal::MemoryFigures figures;
    if (const auto meminfo = ReadSmallFile(root + "/proc/meminfo", kSmallFileLimit)) {
        figures.memAvailable = journal::ParseMemAvailable(*meminfo);
    }
    const auto selfCgroup = ReadSmallFile(root + "/proc/self/cgroup", kSmallFileLimit);
    const auto mountinfo = ReadSmallFile(root + "/proc/self/mountinfo", kSmallFileLimit);
    if (!selfCgroup || !mountinfo) {
        return figures;
    }
    const std::optional<journal::CgroupFolder> folder =
        journal::FindCgroupFolder(*selfCgroup, *mountinfo);
    if (!folder) {
        return figures;
    }
    const char* const limitFile = folder->v2 ? "/memory.max" : "/memory.limit_in_bytes";
    const char* const usageFile = folder->v2 ? "/memory.current" : "/memory.usage_in_bytes";
    // From the process's own cgroup up to the mount's folder: any of them may hold the
    // tightest limit.
    std::string path = folder->path;
    for (;;) {
        const std::string at = root + folder->mountPoint + path;
        const auto limitText = ReadSmallFile(at + limitFile, kSmallFileLimit);
        if (const auto limit = limitText ? journal::ParseCgroupLimit(*limitText) : std::nullopt) {
            const auto usageText = ReadSmallFile(at + usageFile, kSmallFileLimit);
            const auto usage = usageText ? journal::ParseCgroupUsage(*usageText) : std::nullopt;
            const auto statText = ReadSmallFile(at + "/memory.stat", kSmallFileLimit);
            const auto reclaimable =
                statText ? journal::ParseReclaimableCache(*statText, folder->v2) : std::nullopt;
            // A limit with no usage beside it still bounds what may be used.
            figures.cgroups.push_back({*limit, usage.value_or(0), reclaimable.value_or(0)});
        }
        if (path.empty()) {
            return figures;
        }
        const std::size_t slash = path.rfind('/');
        path.erase(slash == std::string::npos ? 0 : slash);
    }
}

}  // namespace posixio
