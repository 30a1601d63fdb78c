#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

// Takes a capability out of this thread's effective set for as long as it lives, so that root
// meets the refusal an ordinary user would. For an ordinary user it changes nothing.
class ScopedCapabilityDrop {
public:
    explicit ScopedCapabilityDrop(int capability) {
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[capability / 32].effective &= ~(1u << (capability % 32));
        applied_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~ScopedCapabilityDrop() {
        if (applied_) ::syscall(SYS_capset, &header_, saved_);
    }
    ScopedCapabilityDrop(const ScopedCapabilityDrop&) = delete;
    ScopedCapabilityDrop& operator=(const ScopedCapabilityDrop&) = delete;
    bool applied() const { return applied_; }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool applied_ = false;
};
