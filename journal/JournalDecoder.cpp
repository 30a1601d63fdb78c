#include "journal/JournalDecoder.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cstdint>

namespace journal {

namespace {
constexpr std::uint8_t kFirstMapped = 0x10;
constexpr std::uint8_t kLastMapped = 0x4F;
constexpr std::uint8_t kCp1251Offset = 0xB0;
constexpr std::uint8_t kUnmapped = '?';

constexpr std::uint8_t kLatinUnit = 0x00;
constexpr std::uint8_t kCyrillicUnit = 0x04;
constexpr std::uint8_t kLineFeedMarker = 0x0A;
constexpr std::uint8_t kReturnMarker = 0x0D;
constexpr std::size_t kUnitStep = 2;
constexpr std::size_t kLineFeedMarkerStep = 5;
constexpr std::size_t kReturnMarkerStep = 6;
// A big journal's text is written once, front to back; in 4 KiB pages the first touch of each
// page costs more than decoding it.
void AdviseLargePages(char* buffer, std::size_t size) {
#if defined(__linux__)
    constexpr std::uintptr_t kLargePage = std::uintptr_t{2} << 20;
    const auto begin =
        (reinterpret_cast<std::uintptr_t>(buffer) + kLargePage - 1) & ~(kLargePage - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(buffer) + size) & ~(kLargePage - 1);
    if (begin < end) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#else
    (void)buffer;
    (void)size;
#endif
}

}  // namespace

std::uint8_t DecodeChar(std::uint8_t low, const DecodeReport& report) {
    if (low >= kFirstMapped && low <= kLastMapped) {
        return static_cast<std::uint8_t>(low + kCp1251Offset);
    }
    if (report) {
        report("Cannot decode " + std::to_string(low));
    }
    return kUnmapped;
}

std::size_t DecodeJournal(std::span<const std::uint8_t> bytes, char* out,
                          const DecodeReport& report) {
    const std::uint8_t* const in = bytes.data();
    const std::size_t n = bytes.size();
    char* o = out;
    std::size_t p = 0;

    // The very first byte has no low byte before it: a unit there emits nothing.
    if (n > 0 && (in[0] == kLatinUnit || in[0] == kCyrillicUnit)) {
        p = kUnitStep;
    }
    while (p < n) {
        switch (in[p]) {
            case kLatinUnit:
                *o++ = static_cast<char>(in[p - 1]);
                p += kUnitStep;
                break;
            case kCyrillicUnit:
                *o++ = static_cast<char>(DecodeChar(in[p - 1], report));
                p += kUnitStep;
                break;
            case kLineFeedMarker:
                *o++ = '\r';
                *o++ = '\n';
                p += kLineFeedMarkerStep;
                break;
            case kReturnMarker:
                *o++ = '\r';
                *o++ = '\n';
                p += kReturnMarkerStep;
                break;
            default:
                ++p;
                break;
        }
    }
    *o = '\0';
    return static_cast<std::size_t>(o - out);
}

std::string DecodeJournal(std::span<const std::uint8_t> bytes, const DecodeReport& report) {
    std::string text;
    const std::size_t capacity = DecodedCapacity(bytes.size());
    text.reserve(capacity);
    AdviseLargePages(text.data(), capacity);
    text.resize(capacity);
    text.resize(DecodeJournal(bytes, text.data(), report));
    return text;
}

std::string_view ShownPart(std::string_view decoded) {
    return decoded.substr(0, decoded.find('\0'));
}

}  // namespace journal
