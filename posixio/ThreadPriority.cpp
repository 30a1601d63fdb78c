#include "posixio/ThreadPriority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace posixio {

void LowerThreadPriority(int steps) {
    // On Linux the nice value belongs to the thread, told by its id, and new threads take their
    // creator's.
    const auto thread = static_cast<id_t>(::gettid());
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, thread);
    if (errno == 0) {
        ::setpriority(PRIO_PROCESS, thread, std::min(now + steps, 19));
    }
}

}  // namespace posixio
