#include "journal/Fingerprint.h"

#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "journal/Isa.h"

namespace journal {

namespace {

constexpr std::uint64_t kMultiplier1 = 0x9E3779B97F4A7C15ULL;
constexpr std::uint64_t kMultiplier2 = 0xC2B2AE3D27D4EB4FULL;

std::uint64_t Load64(const std::uint8_t* p) {
    std::uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Every step is a bijection of the lane's state for a given word, so that a changed word
// always leaves the lane changed.
std::uint64_t Step(std::uint64_t lane, std::uint64_t word) {
    return std::rotl(lane ^ word, 29) * kMultiplier1;
}

std::uint64_t Combine(const std::uint64_t (&lanes)[4], std::size_t size) {
    std::uint64_t hash = size * kMultiplier2;
    for (const std::uint64_t lane : lanes) {
        hash = std::rotl(hash ^ (lane * kMultiplier2), 31) * kMultiplier1;
    }
    return hash ^ (hash >> 32);
}

std::uint64_t FingerprintPortable(std::span<const std::uint8_t> bytes) {
    std::uint64_t lanes[4] = {kMultiplier1, kMultiplier2, kMultiplier1 ^ kMultiplier2,
                              ~kMultiplier1};
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    for (; n >= 32; p += 32, n -= 32) {
        for (std::size_t lane = 0; lane < 4; ++lane) {
            lanes[lane] = Step(lanes[lane], Load64(p + 8 * lane));
        }
    }
    for (; n >= 8; p += 8, n -= 8) {
        lanes[0] = Step(lanes[0], Load64(p));
    }
    std::uint64_t tail = 0;
    // Nothing to copy may come with no bytes at all, where a null pointer must not be passed.
    if (n != 0) {
        std::memcpy(&tail, p, n);
    }
    lanes[1] = Step(lanes[1], tail);
    return Combine(lanes, bytes.size());
}

#if defined(__x86_64__)
// CRC-32C in four interleaved streams: the processor's instruction takes a word a cycle when
// the streams do not wait on each other, several times the multiplying form's pace.
__attribute__((target("sse4.2"))) std::uint64_t FingerprintCrc(
    std::span<const std::uint8_t> bytes) {
    std::uint64_t lanes[4] = {~0ULL, 0x1234567ULL, 0x89ABCDEFULL, 0x5555AAAAULL};
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    for (; n >= 32; p += 32, n -= 32) {
        lanes[0] = _mm_crc32_u64(lanes[0], Load64(p));
        lanes[1] = _mm_crc32_u64(lanes[1], Load64(p + 8));
        lanes[2] = _mm_crc32_u64(lanes[2], Load64(p + 16));
        lanes[3] = _mm_crc32_u64(lanes[3], Load64(p + 24));
    }
    for (; n >= 8; p += 8, n -= 8) {
        lanes[0] = _mm_crc32_u64(lanes[0], Load64(p));
    }
    std::uint64_t tail = 0;
    // Nothing to copy may come with no bytes at all, where a null pointer must not be passed.
    if (n != 0) {
        std::memcpy(&tail, p, n);
    }
    lanes[1] = _mm_crc32_u64(lanes[1], tail);
    return Combine(lanes, bytes.size());
}
#endif

#if defined(__x86_64__)
// Two streams of four lanes, each taking a word's two halves multiplied together and the
// word beside it as it is: a word changed alone always changes the lane beside it, and the
// vector unit takes 64 bytes in about the time the CRC instruction takes 16.
__attribute__((target("avx2"))) inline __m256i MultiplyStep(__m256i lanes, __m256i words,
                                                            __m256i key) {
    const __m256i keyed = _mm256_xor_si256(words, key);
    const __m256i product = _mm256_mul_epu32(keyed, _mm256_srli_epi64(keyed, 32));
    // The words swapped in pairs, so that each lane also takes its neighbour's word.
    const __m256i beside = _mm256_shuffle_epi32(words, 0x4E);
    return _mm256_add_epi64(lanes, _mm256_add_epi64(product, beside));
}

__attribute__((target("avx2"))) std::uint64_t FingerprintMultiply(
    std::span<const std::uint8_t> bytes) {
    const __m256i key = _mm256_set_epi64x(
        static_cast<long long>(kMultiplier1), static_cast<long long>(kMultiplier2),
        static_cast<long long>(~kMultiplier1), static_cast<long long>(~kMultiplier2));
    __m256i first = _mm256_set1_epi64x(static_cast<long long>(kMultiplier1));
    __m256i second = _mm256_set1_epi64x(static_cast<long long>(kMultiplier2));
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    for (; n >= 64; p += 64, n -= 64) {
        first = MultiplyStep(first, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), key);
        second =
            MultiplyStep(second, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), key);
    }
    std::uint8_t tail[64] = {};
    if (n != 0) {
        std::memcpy(tail, p, n);
    }
    first = MultiplyStep(first, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tail)), key);
    second =
        MultiplyStep(second, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tail + 32)), key);
    std::uint64_t low[4];
    std::uint64_t high[4];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(low), first);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(high), second);
    return Combine(low, bytes.size()) ^ std::rotl(Combine(high, ~bytes.size()), 17);
}
#endif

}  // namespace

std::uint64_t Fingerprint(Isa isa, std::span<const std::uint8_t> bytes) {
    switch (isa) {
#if defined(__x86_64__)
        case Isa::kAvx2:
            return FingerprintMultiply(bytes);
        case Isa::kSse2:
            return HasCrc32c() ? FingerprintCrc(bytes) : FingerprintPortable(bytes);
#endif
        default:
            return FingerprintPortable(bytes);
    }
}

std::uint64_t Fingerprint(std::span<const std::uint8_t> bytes) {
    // Chosen once: a journal's fingerprints must all be made the same way.
    static const Isa best = RunnableIsas().back();
    return Fingerprint(best, bytes);
}

}  // namespace journal
