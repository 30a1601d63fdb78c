#pragma once

#include <cstddef>

namespace posixio {

// A buffer of whole pages straight from the kernel, for a decoded journal's text: pages cost
// memory only once written, so a buffer sized for the worst case costs what the text takes.
// Holds nothing after a failed allocate().
class PageBuffer {
public:
    PageBuffer() = default;
    ~PageBuffer();
    PageBuffer(PageBuffer&& other) noexcept;
    PageBuffer& operator=(PageBuffer&& other) noexcept;
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    // False when the memory cannot be had.
    bool allocate(std::size_t size);
    // Gives back the whole pages past `size`.
    void shrink(std::size_t size);

    char* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    void release();

    char* data_ = nullptr;
    std::size_t size_ = 0;
};

// Asks the kernel to back the whole pages of [data, data + size), memory from the allocator not
// yet written, with 2 MiB pages where it can: a buffer of hundreds of megabytes written once
// then takes a page fault every 2 MiB rather than every 4 KiB. Only advice: nothing changes
// where the system does not take it.
void PreferHugePages(char* data, std::size_t size);

}  // namespace posixio
