#pragma once

#include <sys/resource.h>

// Lowers the soft limit of a resource for as long as it lives, and puts the earlier limit back
// however the scope is left: a failed ASSERT returns early, and the scripted desktop throws.
class ScopedResourceLimit {
public:
    ScopedResourceLimit(int resource, rlim_t soft);
    ~ScopedResourceLimit();
    ScopedResourceLimit(const ScopedResourceLimit&) = delete;
    ScopedResourceLimit& operator=(const ScopedResourceLimit&) = delete;

    // Whether the limit was set; the test should stop when it was not.
    bool applied() const { return applied_; }

private:
    int resource_;
    rlimit previous_{};
    bool applied_ = false;
};
