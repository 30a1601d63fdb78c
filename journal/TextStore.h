#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/MemoryBudget.h"

namespace journal {

// Where a journal's decoded text is read from, a block at a time: the whole text kept in
// memory, or the journal itself, decoded again block by block when the text is wanted, so that
// a journal bigger than memory can be shown.
//
// A store never changes once made; any number of threads may read it at once, each through its
// own TextReader.
class TextStore {
public:
    // What a reader keeps from one read to the next, so that reading block after block does
    // not take fresh memory each time.
    struct Scratch {
        std::vector<std::uint8_t> journal;
    };

    virtual ~TextStore() = default;

    virtual std::uint64_t size() const = 0;
    // The whole text, when it is kept in memory.
    virtual std::optional<std::string_view> whole() const { return std::nullopt; }

    // Blocks cover the text in order: block b is [blockStart(b), blockStart(b + 1)), and
    // blockStart(blockCount()) is size().
    virtual std::size_t blockCount() const = 0;
    virtual std::uint64_t blockStart(std::size_t block) const = 0;
    // The block that holds `pos` (< size()).
    virtual std::size_t blockOf(std::uint64_t pos) const = 0;

    // Appends the text of blocks [first, first + count) to `out`. False, with `out` as it was,
    // when the text cannot be had any more: the journal no longer holds what was decoded when
    // it was opened, or cannot be read. Throws std::bad_alloc when `out` cannot grow.
    virtual bool readBlocks(std::size_t first, std::size_t count, std::string& out,
                            Scratch& scratch) const = 0;
    // The errno of a read of the journal that failed, so that a text lost to a failing disk is
    // told from one another program changed; 0 when no read failed.
    virtual int readError() const { return 0; }
};

// The whole text in memory, cut into blocks of kBlockBytes for readers that go block by block.
class TextInMemory final : public TextStore {
public:
    static constexpr std::uint64_t kBlockBytes = std::uint64_t{1} << 16;

    TextInMemory(std::shared_ptr<const char> bytes, std::size_t size)
        : bytes_(std::move(bytes)), size_(size) {}

    // This text with `more` after it. Written into room left after this text when no other
    // text grown from this one has taken it: readers of this text never read past its end.
    // Otherwise copied into new memory with as much room again, asked of `mayTake` first.
    // Throws std::bad_alloc when the memory cannot be had.
    std::shared_ptr<const TextInMemory> grown(std::string_view more,
                                              const MemoryCheck& mayTake = {}) const;

    std::uint64_t size() const override { return size_; }
    std::optional<std::string_view> whole() const override {
        return std::string_view(bytes_.get(), size_);
    }
    std::size_t blockCount() const override {
        return static_cast<std::size_t>((size_ + kBlockBytes - 1) / kBlockBytes);
    }
    std::uint64_t blockStart(std::size_t block) const override {
        return std::min<std::uint64_t>(block * kBlockBytes, size_);
    }
    std::size_t blockOf(std::uint64_t pos) const override {
        return static_cast<std::size_t>(pos / kBlockBytes);
    }
    bool readBlocks(std::size_t first, std::size_t count, std::string& out,
                    Scratch& scratch) const override;

private:
    // Memory that texts grown one from another share, written only past what the texts before
    // hold.
    struct Room {
        std::shared_ptr<char[]> bytes;
        std::size_t capacity = 0;
        // How much of it a text holds: only the text that ends there may write after it.
        std::atomic<std::size_t> taken = 0;
    };

    TextInMemory(std::shared_ptr<Room> room, std::size_t size)
        : bytes_(room->bytes, room->bytes.get()), size_(size), room_(std::move(room)) {}

    std::shared_ptr<const char> bytes_;
    std::size_t size_;
    std::shared_ptr<Room> room_;
};

// Reads a store's text for one thread, keeping the blocks it read last, so that what is read
// again and again, such as the text around the screen, is decoded once. A text in memory is
// read in place.
//
// When the store cannot give its text any more, the reader gives blanks in its place, says so
// through failed(), and calls the handler given to it once.
class TextReader {
public:
    explicit TextReader(std::shared_ptr<const TextStore> store = {},
                        std::size_t cachedBlocks = kDefaultCachedBlocks);

    // Reads another store from now on, or none.
    void reset(std::shared_ptr<const TextStore> store);
    const std::shared_ptr<const TextStore>& store() const { return store_; }
    std::uint64_t size() const { return size_; }

    // The text in [begin, end), both clipped to the text. Valid until this reader is used again.
    std::string_view read(std::uint64_t begin, std::uint64_t end);
    // The byte at `pos` (< size()).
    char at(std::uint64_t pos);
    // Appends the text of the store's blocks [first, first + count) to `out`, past the cache,
    // for a reader that goes through much of the text once. False when the text cannot be had
    // any more, which the reader then reports as a read does.
    bool readBlocks(std::size_t first, std::size_t count, std::string& out);

    // Whether a read found that the text cannot be had any more.
    bool failed() const { return failed_; }
    // Called, once, when a read finds that; before that read returns.
    void onFailure(std::function<void()> handler) { onFailure_ = std::move(handler); }

private:
    static constexpr std::size_t kDefaultCachedBlocks = 32;

    struct Cached {
        std::size_t block;
        std::string text;
    };
    const std::string& block(std::size_t index);
    void fail();

    std::shared_ptr<const TextStore> store_;
    std::optional<std::string_view> whole_;
    std::uint64_t size_ = 0;
    std::size_t cachedBlocks_;
    // Most recently used first.
    std::list<Cached> cache_;
    std::string joined_;
    TextStore::Scratch scratch_;
    bool failed_ = false;
    std::function<void()> onFailure_;
};

}  // namespace journal
