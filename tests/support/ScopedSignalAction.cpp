/*
 * Installs the handler with an empty mask and no flags, and restores the previous action only if
 * installing it succeeded.
 */
#include "support/ScopedSignalAction.h"

ScopedSignalAction::ScopedSignalAction(int signal, void (*handler)(int)) : signal_(signal) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    applied_ = ::sigaction(signal_, &action, &previous_) == 0;
}

ScopedSignalAction::~ScopedSignalAction() {
    if (applied_) {
        ::sigaction(signal_, &previous_, nullptr);
    }
}
