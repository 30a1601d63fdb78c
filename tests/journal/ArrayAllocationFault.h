#pragma once

#include <cstddef>

// While in scope, array allocations (`new T[n]`) of exactly `bytes` bytes fail with
// std::bad_alloc once `granted` of them have been made: the way to reach code that copes with
// memory it cannot have, where no other hook reaches. One at a time per process.
class ScopedArrayAllocationFault {
public:
    ScopedArrayAllocationFault(std::size_t bytes, int granted);
    ~ScopedArrayAllocationFault();
    ScopedArrayAllocationFault(const ScopedArrayAllocationFault&) = delete;
    ScopedArrayAllocationFault& operator=(const ScopedArrayAllocationFault&) = delete;

    // How many allocations were refused so far.
    int refused() const;
};
