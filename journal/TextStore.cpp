/*
 * Serves text by byte range, from memory or through a reader that fetches blocks from a store.
 * TextInMemory grows into the free room after its end when it can, and otherwise copies itself to
 * a bigger room. TextReader uses the store's whole text if it offers one; else read() and at() go
 * through block(), which caches blocks in order of use. After a failed fetch the reader asks the
 * store for no more blocks until reset().
 */
#include "journal/TextStore.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace journal {

bool TextInMemory::readBlocks(std::size_t first, std::size_t count, std::string& out,
                              Scratch& /*scratch*/) const {
    const std::uint64_t begin = blockStart(first);
    const std::uint64_t end = blockStart(first + count);
    out.append(bytes_.get() + begin, static_cast<std::size_t>(end - begin));
    return true;
}

std::shared_ptr<const TextInMemory> TextInMemory::grown(std::string_view more,
                                                        const MemoryCheck& mayTake) const {
    const std::size_t size = size_ + more.size();
    std::size_t expected = size_;
    // The exchange succeeds only if nothing has been claimed after this text. Growing 100 bytes by
    // 20 moves taken from 100 to 120; a second growth of the same 100 bytes finds 120 and copies
    // instead.
    if (room_ && room_->capacity >= size &&
        room_->taken.compare_exchange_strong(expected, size, std::memory_order_relaxed)) {
        std::memcpy(room_->bytes.get() + size_, more.data(), more.size());
        return std::shared_ptr<const TextInMemory>(new TextInMemory(room_, size));
    }
    // Only what is written takes memory; the room after it stays untouched until it is used.
    if (mayTake && !mayTake(size)) {
        throw std::bad_alloc();
    }
    auto room = std::make_shared<Room>();
    room->capacity = std::max<std::size_t>(2 * size, std::size_t{1} << 16);
    // new char[] leaves the bytes uninitialised; zeroing them would write to the whole room.
    room->bytes = std::shared_ptr<char[]>(new char[room->capacity]);
    room->taken = size;
    std::memcpy(room->bytes.get(), bytes_.get(), size_);
    std::memcpy(room->bytes.get() + size_, more.data(), more.size());
    return std::shared_ptr<const TextInMemory>(new TextInMemory(std::move(room), size));
}

// At least two blocks are cached, so the block returned last outlives the fetch of one more.
TextReader::TextReader(std::shared_ptr<const TextStore> store, std::size_t cachedBlocks)
    : cachedBlocks_(std::max<std::size_t>(cachedBlocks, 2)) {
    reset(std::move(store));
}

// A null store gives size 0, so read() returns before it would use store_.
void TextReader::reset(std::shared_ptr<const TextStore> store) {
    store_ = std::move(store);
    whole_ = store_ ? store_->whole() : std::nullopt;
    size_ = store_ ? store_->size() : 0;
    cache_.clear();
    joined_ = {};
    failed_ = false;
}

void TextReader::fail() {
    if (!failed_) {
        failed_ = true;
        if (onFailure_) {
            onFailure_();
        }
    }
}

// The reference holds until its entry is reused or reset() clears the cache; splice relinks list
// nodes without moving their text.
const std::string& TextReader::block(std::size_t index) {
    const auto hit =
        std::ranges::find_if(cache_, [index](const Cached& c) { return c.block == index; });
    if (hit != cache_.end()) {
        cache_.splice(cache_.begin(), cache_, hit);
        return cache_.front().text;
    }
    // The least recently used block's memory is used again for the new one.
    if (cache_.size() >= cachedBlocks_) {
        cache_.splice(cache_.begin(), cache_, std::prev(cache_.end()));
    } else {
        cache_.emplace_front();
    }
    Cached& cached = cache_.front();
    cached.block = index;
    cached.text.clear();
    const std::uint64_t length = store_->blockStart(index + 1) - store_->blockStart(index);
    // After a failure, cached blocks are still served; others come back as spaces of the full
    // length, so offsets into them stay in range.
    if (failed_ || !store_->readBlocks(index, 1, cached.text, scratch_)) {
        fail();
        cached.text.assign(static_cast<std::size_t>(length), ' ');
        // Not kept: a blank block must not stand for text.
        cached.block = static_cast<std::size_t>(-1);
    }
    return cached.text;
}

// The view may point into a cached block or joined_, so use it before calling the reader again.
std::string_view TextReader::read(std::uint64_t begin, std::uint64_t end) {
    end = std::min(end, size_);
    begin = std::min(begin, end);
    if (whole_) {
        return whole_->substr(static_cast<std::size_t>(begin),
                              static_cast<std::size_t>(end - begin));
    }
    if (begin == end) {
        return {};
    }
    const std::size_t first = store_->blockOf(begin);
    // `end` is exclusive: with blocks starting at 0 and 100, read(50, 100) must not fetch the
    // second.
    const std::size_t last = store_->blockOf(end - 1);
    if (first == last) {
        const std::string& text = block(first);
        const std::uint64_t start = store_->blockStart(first);
        return std::string_view(text).substr(static_cast<std::size_t>(begin - start),
                                             static_cast<std::size_t>(end - begin));
    }
    joined_.clear();
    joined_.reserve(static_cast<std::size_t>(end - begin));
    for (std::size_t b = first; b <= last; ++b) {
        const std::string& text = block(b);
        const std::uint64_t start = store_->blockStart(b);
        // For read(80, 120) over those blocks, the first gives its bytes 80 to 100 and the second
        // 0 to 20.
        const std::uint64_t from = std::max(begin, start) - start;
        const std::uint64_t to = std::min<std::uint64_t>(end - start, text.size());
        joined_.append(text, static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    }
    return joined_;
}

bool TextReader::readBlocks(std::size_t first, std::size_t count, std::string& out) {
    if (failed_ || !store_->readBlocks(first, count, out, scratch_)) {
        fail();
        return false;
    }
    return true;
}

// `pos` must be below the text's size, as it is not clamped here.
char TextReader::at(std::uint64_t pos) {
    if (whole_) {
        return (*whole_)[static_cast<std::size_t>(pos)];
    }
    const std::size_t index = store_->blockOf(pos);
    return block(index)[static_cast<std::size_t>(pos - store_->blockStart(index))];
}

}  // namespace journal
