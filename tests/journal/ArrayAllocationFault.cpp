#include "ArrayAllocationFault.h"

#include <atomic>
#include <new>

namespace {

// Zero while no fault is set. Atomics, as any thread may allocate.
std::atomic<std::size_t> faultBytes{0};
std::atomic<int> stillGranted{0};
std::atomic<int> refusedSoFar{0};

}  // namespace

ScopedArrayAllocationFault::ScopedArrayAllocationFault(std::size_t bytes, int granted) {
    refusedSoFar = 0;
    stillGranted = granted;
    faultBytes = bytes;
}

ScopedArrayAllocationFault::~ScopedArrayAllocationFault() {
    faultBytes = 0;
}

int ScopedArrayAllocationFault::refused() const {
    return refusedSoFar;
}

// The array forms this binary replaces, each on top of the single-object ones, so that what
// they allocate is freed the way it was allocated, under the sanitizers too.
void* operator new[](std::size_t size) {
    if (size != 0 && size == faultBytes.load() && stillGranted.fetch_sub(1) <= 0) {
        ++refusedSoFar;
        throw std::bad_alloc();
    }
    return ::operator new(size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return ::operator new[](size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void operator delete[](void* pointer) noexcept {
    ::operator delete(pointer);
}

void operator delete[](void* pointer, std::size_t) noexcept {
    ::operator delete(pointer);
}

void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
    ::operator delete(pointer);
}
