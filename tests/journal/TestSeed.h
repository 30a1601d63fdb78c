#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>

namespace journal_test {

// A fresh seed for a randomized test, or the one in QUILLMERE_SEED to replay a failure. Put
// SeedTrace(seed) in a SCOPED_TRACE so that a failure names it.
inline std::uint32_t TestSeed() {
    if (const char* fixed = std::getenv("QUILLMERE_SEED")) {
        return static_cast<std::uint32_t>(std::stoul(fixed));
    }
    return std::random_device{}();
}

inline std::string SeedTrace(std::uint32_t seed) {
    return "seed " + std::to_string(seed) + " (rerun with QUILLMERE_SEED=" + std::to_string(seed) +
           ")";
}

}  // namespace journal_test
