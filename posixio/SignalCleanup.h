#pragma once

#include <string_view>

namespace posixio {

// Names of temporary files that SIGINT, SIGTERM or SIGHUP remove before the process ends.
//
// While any name is held, those signals are caught: the handler unlinks every held name (only
// async-signal-safe calls, on paths copied into fixed buffers beforehand), puts back the action
// the signal had before and raises it again, so the process ends as the signal would have ended
// it, or the program's own handler runs. A signal that was ignored stays ignored. Once no name
// is held, the earlier actions are put back.
//
// A few names can be held at once, from any threads.
class SignalCleanup {
public:
    // Holds `path` until release(); false when it is too long or every slot is taken, and then
    // nothing removes it on a signal.
    bool hold(std::string_view path);
    // Stops removing the name on a signal; the caller renames or unlinks it itself.
    void release();

    SignalCleanup() = default;
    ~SignalCleanup() { release(); }
    SignalCleanup(const SignalCleanup&) = delete;
    SignalCleanup& operator=(const SignalCleanup&) = delete;

    static constexpr int kSlots = 8;

private:
    int slot_ = -1;
};

}  // namespace posixio
