#include "journal/JournalDecoder.h"

#include <algorithm>
#include <cstdint>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "journal/Isa.h"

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

// Where a decode stands: the scan at `p`, the output at `o`, and the offset of the first zero
// written, kNoZero until there is one.
constexpr std::size_t kNoZero = SIZE_MAX;
struct Cursor {
    std::size_t p = 0;
    char* o = nullptr;
    std::size_t zeroAt = kNoZero;
};

// The vector runs decode in-step units (the scan on a high byte 0x00, or 0x04 with a mapped low
// byte) a block at a time. A block that holds any other unit is written whole but taken only up
// to that unit, which the exact rules then handle, report included, before the run resumes.
// Writing ahead stays inside the buffer: a position p has written at most p / 2 bytes, and a
// block is loaded only when its input lies wholly inside the journal.

struct RunNone {
    static void Run(const std::uint8_t*, std::size_t, Cursor&, const char*) {}
};

#if defined(__x86_64__)
// A line marker where a block stops, the most common such stop, is stepped over by the exact
// rule within the run: leaving the run for it costs more than the marker. `p` lies inside the
// block just loaded.
inline bool StepOverMarker(const std::uint8_t* in, std::size_t& p, char*& o) {
    const std::uint8_t b = in[p];
    if (b != kLineFeedMarker && b != kReturnMarker) {
        return false;
    }
    *o++ = '\r';
    *o++ = '\n';
    p += b == kLineFeedMarker ? kLineFeedMarkerStep : kReturnMarkerStep;
    return true;
}

// Notes the first zero among the lanes `taken` of a block written at `o`.
inline void NoteZero(unsigned zeros, unsigned taken, const char* o, const char* out,
                     std::size_t& zeroAt) {
    if (taken < 32) {
        zeros &= (1u << taken) - 1;
    }
    if (zeros != 0 && zeroAt == kNoZero) {
        zeroAt = static_cast<std::size_t>(o - out) + static_cast<std::size_t>(__builtin_ctz(zeros));
    }
}

// Both forms keep the next block's position off the result of this one while all is in step:
// a position that waited on the compares would cost their whole latency per block.
struct RunSse2 {
    static void Run(const std::uint8_t* in, std::size_t n, Cursor& at, const char* out) {
        constexpr std::size_t kUnits = 16;
        constexpr unsigned kAll = 0xFFFF;
        const __m128i lowByte = _mm_set1_epi16(0x00FF);
        const __m128i zero = _mm_setzero_si128();
        const __m128i cyrillic = _mm_set1_epi8(kCyrillicUnit);
        // Moves the mapped lows 0x10..0x4F to the bottom of the signed range, below -64.
        const __m128i shiftMapped = _mm_set1_epi8(static_cast<char>(0x80 - kFirstMapped));
        const __m128i aboveMapped = _mm_set1_epi8(-0x40);
        const __m128i offset = _mm_set1_epi8(static_cast<char>(kCp1251Offset));
        std::size_t p = at.p;
        char* o = at.o;
        std::size_t zeroAt = at.zeroAt;
        // The block spans in[p - 1] to in[p + 2 * kUnits - 2]; a block may end the scan one past
        // the end.
        while (p + 2 * kUnits - 1 <= n) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + p - 1));
            const __m128i b =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + p - 1 + kUnits));
            const __m128i lows =
                _mm_packus_epi16(_mm_and_si128(a, lowByte), _mm_and_si128(b, lowByte));
            const __m128i highs = _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
            const __m128i latin = _mm_cmpeq_epi8(highs, zero);
            const __m128i mapped =
                _mm_and_si128(_mm_cmpeq_epi8(highs, cyrillic),
                              _mm_cmplt_epi8(_mm_add_epi8(lows, shiftMapped), aboveMapped));
            const __m128i decoded = _mm_add_epi8(lows, _mm_and_si128(mapped, offset));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), decoded);
            const auto simple =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(latin, mapped)));
            const auto zeros =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(decoded, zero)));
            if (simple != kAll) {
                const auto taken = static_cast<unsigned>(__builtin_ctz(~simple));
                NoteZero(zeros, taken, o, out, zeroAt);
                p += 2 * std::size_t{taken};
                o += taken;
                if (!StepOverMarker(in, p, o)) {
                    break;
                }
                continue;
            }
            NoteZero(zeros, kUnits, o, out, zeroAt);
            p += 2 * kUnits;
            o += kUnits;
        }
        at.p = p;
        at.o = o;
        at.zeroAt = zeroAt;
    }
};

struct RunAvx2 {
    __attribute__((target("avx2"))) static void Run(const std::uint8_t* in, std::size_t n,
                                                    Cursor& at, const char* out) {
        constexpr std::size_t kUnits = 32;
        constexpr unsigned kAll = 0xFFFFFFFF;
        const __m256i lowByte = _mm256_set1_epi16(0x00FF);
        const __m256i zero = _mm256_setzero_si256();
        const __m256i cyrillic = _mm256_set1_epi8(kCyrillicUnit);
        const __m256i shiftMapped = _mm256_set1_epi8(static_cast<char>(0x80 - kFirstMapped));
        const __m256i aboveMapped = _mm256_set1_epi8(-0x40);
        const __m256i offset = _mm256_set1_epi8(static_cast<char>(kCp1251Offset));
        std::size_t p = at.p;
        char* o = at.o;
        std::size_t zeroAt = at.zeroAt;
        while (p + 2 * kUnits - 1 <= n) {
            const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + p - 1));
            const __m256i b =
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + p - 1 + kUnits));
            // Packing works within 16-byte halves; the permute puts the quarters back in order.
            const __m256i lows = _mm256_permute4x64_epi64(
                _mm256_packus_epi16(_mm256_and_si256(a, lowByte), _mm256_and_si256(b, lowByte)),
                0xD8);
            const __m256i highs = _mm256_permute4x64_epi64(
                _mm256_packus_epi16(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8)), 0xD8);
            const __m256i latin = _mm256_cmpeq_epi8(highs, zero);
            const __m256i mapped = _mm256_and_si256(
                _mm256_cmpeq_epi8(highs, cyrillic),
                _mm256_cmpgt_epi8(aboveMapped, _mm256_add_epi8(lows, shiftMapped)));
            const __m256i decoded = _mm256_add_epi8(lows, _mm256_and_si256(mapped, offset));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), decoded);
            const auto simple =
                static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(latin, mapped)));
            const auto zeros =
                static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(decoded, zero)));
            if (simple != kAll) {
                const auto taken = static_cast<unsigned>(__builtin_ctz(~simple));
                NoteZero(zeros, taken, o, out, zeroAt);
                p += 2 * std::size_t{taken};
                o += taken;
                if (!StepOverMarker(in, p, o)) {
                    break;
                }
                continue;
            }
            NoteZero(zeros, kUnits, o, out, zeroAt);
            p += 2 * kUnits;
            o += kUnits;
        }
        at.p = p;
        at.o = o;
        at.zeroAt = zeroAt;
    }
};
#endif

// Vector runs while the scan is in step, the exact rules wherever it is not, while the scan
// stands before `n`. Reads nothing at or past in[n], so a caller may stop a scan anywhere and
// resume it from at.p with more of the journal.
template <typename Kernel>
void Scan(const std::uint8_t* in, std::size_t n, Cursor& at, const char* out,
          const DecodeReport& report) {
    while (at.p < n) {
        if (at.p > 0) {
            Kernel::Run(in, n, at, out);
        }
        // Exact steps up to and including the next unit: after one the scan is most likely in
        // step again, and bytes out of step cost no vector loads.
        while (at.p < n) {
            const std::uint8_t b = in[at.p];
            if (b == kLatinUnit) {
                const char c = static_cast<char>(in[at.p - 1]);
                if (c == '\0' && at.zeroAt == kNoZero) {
                    at.zeroAt = static_cast<std::size_t>(at.o - out);
                }
                *at.o++ = c;
                at.p += kUnitStep;
                break;
            }
            if (b == kCyrillicUnit) {
                *at.o++ = static_cast<char>(DecodeChar(in[at.p - 1], report));
                at.p += kUnitStep;
                break;
            }
            if (b == kLineFeedMarker || b == kReturnMarker) {
                *at.o++ = '\r';
                *at.o++ = '\n';
                at.p += b == kLineFeedMarker ? kLineFeedMarkerStep : kReturnMarkerStep;
            } else {
                ++at.p;
            }
        }
    }
}

// The very first byte has no low byte before it: a unit there emits nothing.
std::size_t FirstStep(std::span<const std::uint8_t> bytes) {
    return !bytes.empty() && (bytes[0] == kLatinUnit || bytes[0] == kCyrillicUnit) ? kUnitStep : 0;
}

DecodedSize SizeOf(const Cursor& at, const char* out) {
    const auto written = static_cast<std::size_t>(at.o - out);
    return {written, at.zeroAt < written ? at.zeroAt : written};
}

template <typename Kernel>
DecodedSize Decode(std::span<const std::uint8_t> bytes, char* out, const DecodeReport& report,
                   const DecodeProgress& progress) {
    const std::uint8_t* const in = bytes.data();
    const std::size_t n = bytes.size();
    Cursor at;
    at.o = out;
    at.p = FirstStep(bytes);
    // The scan pauses at each milestone, so that progress is told even through a journal that
    // never leaves the vector runs.
    while (at.p < n) {
        Scan<Kernel>(in, progress ? std::min(n, at.p + kDecodeProgressStep) : n, at, out, report);
        if (at.p < n) {
            // The next step reads the byte before the scan's position at the earliest.
            progress(at.p - 1);
        }
    }
    *at.o = '\0';
    return SizeOf(at, out);
}

template <typename Kernel>
DecodedSize DecodeWindow(std::span<const std::uint8_t> window, std::size_t& p, std::size_t stop,
                         char* out, const DecodeReport& report) {
    Cursor at;
    at.o = out;
    at.p = p == 0 ? FirstStep(window.first(stop)) : p;
    Scan<Kernel>(window.data(), stop, at, out, report);
    p = at.p;
    return SizeOf(at, out);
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

std::size_t DecodeJournalExact(std::span<const std::uint8_t> bytes, char* out,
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

DecodedSize DecodeJournalShown(Isa isa, std::span<const std::uint8_t> bytes, char* out,
                               const DecodeReport& report, const DecodeProgress& progress) {
    switch (isa) {
#if defined(__x86_64__)
        case Isa::kAvx2:
            return Decode<RunAvx2>(bytes, out, report, progress);
        case Isa::kSse2:
            return Decode<RunSse2>(bytes, out, report, progress);
#endif
        default:
            return Decode<RunNone>(bytes, out, report, progress);
    }
}

DecodedSize DecodeJournalShown(std::span<const std::uint8_t> bytes, char* out,
                               const DecodeReport& report, const DecodeProgress& progress) {
    static const Isa best = RunnableIsas().back();
    return DecodeJournalShown(best, bytes, out, report, progress);
}

DecodedSize DecodeJournalWindow(Isa isa, std::span<const std::uint8_t> window, std::size_t& p,
                                std::size_t stop, char* out, const DecodeReport& report) {
    switch (isa) {
#if defined(__x86_64__)
        case Isa::kAvx2:
            return DecodeWindow<RunAvx2>(window, p, stop, out, report);
        case Isa::kSse2:
            return DecodeWindow<RunSse2>(window, p, stop, out, report);
#endif
        default:
            return DecodeWindow<RunNone>(window, p, stop, out, report);
    }
}

DecodedSize DecodeJournalWindow(std::span<const std::uint8_t> window, std::size_t& p,
                                std::size_t stop, char* out, const DecodeReport& report) {
    static const Isa best = RunnableIsas().back();
    return DecodeJournalWindow(best, window, p, stop, out, report);
}

std::size_t DecodeJournal(std::span<const std::uint8_t> bytes, char* out,
                          const DecodeReport& report) {
    return DecodeJournalShown(bytes, out, report).written;
}

std::string DecodeJournal(std::span<const std::uint8_t> bytes, const DecodeReport& report) {
    std::string text;
    const std::size_t capacity = DecodedCapacity(bytes.size());
    text.resize(capacity);
    text.resize(DecodeJournal(bytes, text.data(), report));
    return text;
}

std::string_view ShownPart(std::string_view decoded) {
    return decoded.substr(0, decoded.find('\0'));
}

}  // namespace journal
