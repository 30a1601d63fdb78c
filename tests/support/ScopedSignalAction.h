#pragma once

#include <csignal>

// Handles a signal with `handler` (SIG_IGN, SIG_DFL or a function) for as long as it lives, and
// puts the earlier action back however the scope is left.
class ScopedSignalAction {
public:
    ScopedSignalAction(int signal, void (*handler)(int));
    ~ScopedSignalAction();
    ScopedSignalAction(const ScopedSignalAction&) = delete;
    ScopedSignalAction& operator=(const ScopedSignalAction&) = delete;

    bool applied() const { return applied_; }

private:
    int signal_;
    struct sigaction previous_ {};
    bool applied_ = false;
};
