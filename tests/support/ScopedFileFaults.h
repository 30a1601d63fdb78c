#pragma once

#include <utility>

#include "posixio/ReplacingFile.h"

// Makes every posixio::ReplacingFile meet `faults` for as long as it lives, and none after.
class ScopedFileFaults {
public:
    explicit ScopedFileFaults(posixio::ReplacingFile::Faults faults) {
        posixio::ReplacingFile::SetFaultsForTesting(std::move(faults));
    }
    ~ScopedFileFaults() { posixio::ReplacingFile::SetFaultsForTesting({}); }
    ScopedFileFaults(const ScopedFileFaults&) = delete;
    ScopedFileFaults& operator=(const ScopedFileFaults&) = delete;
};
