#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "journal/JournalBytes.h"
#include "journal/JournalScan.h"
#include "journal/JournalText.h"
#include "journal/TextOnDemand.h"

// A journal's bytes held in memory, for scanning and decoding again without a file.
class JournalInMemory final : public journal::JournalBytes {
public:
    explicit JournalInMemory(std::string bytes) : bytes_(std::move(bytes)) {}

    std::size_t read(std::uint64_t offset, std::span<std::uint8_t> into) const override {
        const std::lock_guard lock(mutex_);
        if (offset >= bytes_.size()) {
            return 0;
        }
        const std::size_t n =
            std::min(into.size(), bytes_.size() - static_cast<std::size_t>(offset));
        std::memcpy(into.data(), bytes_.data() + offset, n);
        return n;
    }
    std::uint64_t size() const {
        const std::lock_guard lock(mutex_);
        return bytes_.size();
    }
    // For a test that changes the journal after the scan, as another program may change a file.
    std::string& bytes() { return bytes_; }
    // Appends as a writer would while the journal is shown: a search or a count may be reading
    // it beside the window meanwhile.
    void append(std::string_view more) {
        const std::lock_guard lock(mutex_);
        bytes_ += more;
    }

private:
    mutable std::mutex mutex_;
    std::string bytes_;
};

// A journal whose shown text is `text` up to its first zero byte, every byte of it a unit of its
// own. The leading zero puts the scan in step from the start: without it a first byte that is
// a line marker's or a unit's high byte would be read as one.
inline std::string JournalOfBytes(std::string_view text) {
    std::string bytes(1, '\0');
    bytes.reserve(1 + 2 * text.size());
    for (const char byte : text) {
        bytes += byte;
        bytes += '\0';
    }
    return bytes;
}

// The shown text of `journal`, decoded again from it on demand, `windowBytes` of the journal a
// block.
inline journal::JournalText TextOnDemandOf(std::string journalBytes, std::size_t windowBytes) {
    auto journal = std::make_shared<const JournalInMemory>(std::move(journalBytes));
    journal::JournalScan scan = journal::ScanJournal(*journal, journal->size(), nullptr, {}, {},
                                                     {.windowBytes = windowBytes});
    const std::uint64_t size = journal->size();
    return journal::JournalText::Of(std::make_shared<journal::TextOnDemand>(
                                        std::move(journal), size, std::move(scan.checkpoints),
                                        std::move(scan.fingerprints), scan.shown, scan.windowBytes),
                                    std::move(scan.lines));
}
