/*
 * Maps anonymous memory for a buffer and unmaps it on release, on destruction or when another
 * buffer is moved in. Only the requested size is stored. The mapped length is worked out again
 * from it, so allocating, shrinking and releasing must all round alike, with size 0 counting as
 * one page.
 */
#include "posixio/PageBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

namespace posixio {

namespace {

std::size_t PageSize() {
    static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return size;
}

// With 4096-byte pages, 5000 becomes 9095 / 4096 * 4096 = 8192.
std::size_t RoundUpToPages(std::size_t size) {
    return (size + PageSize() - 1) / PageSize() * PageSize();
}

}  // namespace

PageBuffer::~PageBuffer() {
    release();
}

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

bool PageBuffer::allocate(std::size_t size) {
    // The earlier pages go first, so a failed mapping leaves the buffer empty.
    release();
    const std::size_t mapped = RoundUpToPages(size == 0 ? 1 : size);
    void* memory =
        ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        return false;
    }
    // The text is written once, front to back: in 2 MiB pages the first touch of each page
    // costs far less than in 4 KiB ones.
    ::madvise(memory, mapped, MADV_HUGEPAGE);
    data_ = static_cast<char*>(memory);
    size_ = size;
    return true;
}

void PageBuffer::shrink(std::size_t size) {
    if (data_ == nullptr || size >= size_) {
        return;
    }
    // One page stays even for size 0, as data_ still points at it and release() unmaps one.
    const std::size_t kept = RoundUpToPages(size == 0 ? 1 : size);
    const std::size_t mapped = RoundUpToPages(size_);
    if (kept < mapped) {
        ::munmap(data_ + kept, mapped - kept);
    }
    size_ = size;
}

void PageBuffer::release() {
    if (data_ != nullptr) {
        ::munmap(data_, RoundUpToPages(size_ == 0 ? 1 : size_));
        data_ = nullptr;
        size_ = 0;
    }
}

void PreferHugePages(char* data, std::size_t size) {
    const auto page = static_cast<std::uintptr_t>(PageSize());
    // madvise() needs a page-aligned start. Rounding the start up and the end down leaves out
    // pages shared with neighbouring memory.
    const auto first = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) / page * page;
    if (first < end) {
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    }
}

}  // namespace posixio
