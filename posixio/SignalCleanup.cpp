#include "posixio/SignalCleanup.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

namespace posixio {

namespace {

constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};

// A slot is taken (Filling), then its path is readable by the handler (Held); the handler
// marks what it unlinks, so that releasing the slot waits for an unlink under way.
enum SlotState : int { kFree, kFilling, kHeld, kRemoving, kRemoved };

struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX]{};
};
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the slots' states");

std::array<Slot, SignalCleanup::kSlots> g_slots;
// What each signal did before the handler was put in. Written, under g_mutex, only while the
// handler is not the signal's action, and read by the handler.
std::array<struct sigaction, kSignals.size()> g_previous{};
std::mutex g_mutex;
int g_held = 0;  // under g_mutex

void OnSignal(int signal) {
    const int savedErrno = errno;
    for (Slot& slot : g_slots) {
        int expected = kHeld;
        if (slot.state.compare_exchange_strong(expected, kRemoving)) {
            ::unlink(slot.path);
            slot.state.store(kRemoved);
        }
    }
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        if (kSignals[i] == signal) {
            ::sigaction(signal, &g_previous[i], nullptr);
        }
    }
    // Blocked until this handler returns; then it ends the process, or the program's own
    // handler runs.
    ::raise(signal);
    errno = savedErrno;
}

bool IsOurs(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == OnSignal;
}

// Puts the handler in for each signal that is not ignored and not already handled by it.
void Install() {
    struct sigaction ours {};
    ours.sa_handler = OnSignal;
    sigemptyset(&ours.sa_mask);
    for (const int signal : kSignals) {
        sigaddset(&ours.sa_mask, signal);
    }
    ours.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        struct sigaction current {};
        if (::sigaction(kSignals[i], nullptr, &current) != 0 || IsOurs(current) ||
            ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN)) {
            continue;
        }
        g_previous[i] = current;
        ::sigaction(kSignals[i], &ours, nullptr);
    }
}

// Puts back what each signal did before, unless the program has changed it since.
void Restore() {
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        struct sigaction current {};
        if (::sigaction(kSignals[i], nullptr, &current) == 0 && IsOurs(current)) {
            ::sigaction(kSignals[i], &g_previous[i], nullptr);
        }
    }
}

}  // namespace

bool SignalCleanup::hold(std::string_view path) {
    release();
    if (path.size() >= PATH_MAX) {
        return false;
    }
    const std::lock_guard lock(g_mutex);
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = g_slots[static_cast<std::size_t>(i)];
        int expected = kFree;
        if (!slot.state.compare_exchange_strong(expected, kFilling)) {
            continue;
        }
        std::memcpy(slot.path, path.data(), path.size());
        slot.path[path.size()] = '\0';
        slot.state.store(kHeld);
        slot_ = i;
        ++g_held;
        // After the slot is filled, so that no signal finds the handler without the name.
        Install();
        return true;
    }
    return false;
}

void SignalCleanup::release() {
    if (slot_ < 0) {
        return;
    }
    Slot& slot = g_slots[static_cast<std::size_t>(slot_)];
    slot_ = -1;
    for (;;) {
        int state = slot.state.load();
        if (state == kRemoving) {
            // A handler on another thread is unlinking this very path.
            std::this_thread::yield();
            continue;
        }
        if (slot.state.compare_exchange_weak(state, kFree)) {
            break;
        }
    }
    const std::lock_guard lock(g_mutex);
    if (--g_held == 0) {
        Restore();
    }
}

}  // namespace posixio
