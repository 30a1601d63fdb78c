/*
 * Works out once which vector forms the processor can run and keeps the answer, ordered so that
 * callers can take the last entry as the widest.
 */
#include "journal/Isa.h"

#include <array>

namespace journal {

namespace {

std::span<const Isa> DetectIsas() {
#if defined(__x86_64__)
    static constexpr std::array<Isa, 3> kWithAvx2 = {Isa::kPortable, Isa::kSse2, Isa::kAvx2};
    // The check reads cpuid, and with it whether the system saves the 32-byte registers.
    if (__builtin_cpu_supports("avx2")) {
        return kWithAvx2;
    }
    // Leaves out kAvx2, so back() gives kSse2; the array is static, so the returned span stays
    // valid.
    return std::span<const Isa>(kWithAvx2).first(2);
#else
    static constexpr std::array<Isa, 1> kPortableOnly = {Isa::kPortable};
    return kPortableOnly;
#endif
}

}  // namespace

std::span<const Isa> RunnableIsas() {
    static const std::span<const Isa> isas = DetectIsas();
    return isas;
}

bool HasCrc32c() {
#if defined(__x86_64__)
    static const bool has = __builtin_cpu_supports("sse4.2");
    return has;
#else
    return false;
#endif
}

const char* IsaName(Isa isa) {
    switch (isa) {
        case Isa::kPortable:
            return "portable";
        case Isa::kSse2:
            return "sse2";
        case Isa::kAvx2:
            return "avx2";
    }
    // Reached only by a value that is no enumerator, such as a cast integer.
    return "unknown";
}

}  // namespace journal
