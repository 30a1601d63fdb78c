/*
 * Changes only the soft limit, keeping the hard one, and restores the earlier pair on destruction
 * if the change took.
 */
#include "support/ScopedResourceLimit.h"

ScopedResourceLimit::ScopedResourceLimit(int resource, rlim_t soft) : resource_(resource) {
    if (::getrlimit(resource_, &previous_) != 0) {
        return;
    }
    rlimit lowered = previous_;
    lowered.rlim_cur = soft;
    applied_ = ::setrlimit(resource_, &lowered) == 0;
}

ScopedResourceLimit::~ScopedResourceLimit() {
    if (applied_) {
        ::setrlimit(resource_, &previous_);
    }
}
