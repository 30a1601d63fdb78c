#include "posixio/TruncationGuard.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

namespace posixio {

namespace {

// Read by the signal handler, so plain atomics rather than objects.
std::atomic<std::uintptr_t> gRegionBegin{0};
std::atomic<std::uintptr_t> gRegionEnd{0};
std::atomic<std::uintptr_t> gPageSize{4096};
volatile std::sig_atomic_t gTruncated = 0;
struct sigaction gPreviousAction {};

void OnBusError(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    const std::uintptr_t begin = gRegionBegin.load();
    const std::uintptr_t end = gRegionEnd.load();
    if (address >= begin && address < end) {
        const std::uintptr_t page = address & ~(gPageSize.load() - 1);
        // Zero pages in place of what vanished, so the faulting read can go on.
        void* replaced = ::mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        if (replaced != MAP_FAILED) {
            gTruncated = 1;
            return;
        }
    }
    // Not ours: let whoever was there before have it.
    if ((gPreviousAction.sa_flags & SA_SIGINFO) != 0 && gPreviousAction.sa_sigaction != nullptr) {
        gPreviousAction.sa_sigaction(signal, info, context);
        return;
    }
    ::sigaction(SIGBUS, &gPreviousAction, nullptr);
    // Returning re-runs the faulting access under the restored action.
}

}  // namespace

TruncationGuard::TruncationGuard(std::span<const std::uint8_t> region) {
    const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(region.data());
    const std::uintptr_t end = (begin + region.size() + pageSize - 1) & ~(pageSize - 1);
    gPageSize.store(pageSize);
    gRegionBegin.store(begin);
    gRegionEnd.store(end);
    gTruncated = 0;

    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &gPreviousAction);
}

TruncationGuard::~TruncationGuard() {
    ::sigaction(SIGBUS, &gPreviousAction, nullptr);
    gRegionBegin.store(0);
    gRegionEnd.store(0);
}

bool TruncationGuard::truncated() const {
    return gTruncated != 0;
}

}  // namespace posixio
