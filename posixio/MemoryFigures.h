#pragma once

#include <string>

#include "journal/MemoryBudget.h"

namespace posixio {

// What /proc and the memory cgroup say of the memory this process may use. A file that is
// missing or cannot be read leaves its figure out.
journal::MemoryFigures ReadMemoryFigures();

// The same with every path read under `root`, which a test fills with files of its own:
// root/proc/meminfo, root/proc/self/cgroup, root/proc/self/mountinfo and the cgroup's files
// under root followed by the mount point found.
journal::MemoryFigures ReadMemoryFigures(const std::string& root);

}  // namespace posixio
