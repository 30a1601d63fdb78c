/*
 * Works out, from a piece's number, its blocks, then where matches may start in them, then the
 * bytes to read, each step built on the one before. The cut is fixed by the constructor and the
 * const methods only consult it, so each thread brings its own reader and buffer. The two free
 * functions choose the number of threads and supply a buffer per thread.
 */
#include "journal/PiecePool.h"

namespace journal {

// Later members are computed from earlier ones, so their declaration order matters. Seven blocks
// in pieces of four give (7 + 3) / 4 = 2 pieces. For 100 bytes and a term of 5, `startsEnd_` is
// 96, the last start being 95.
Pieces::Pieces(const TextStore& store, std::size_t termSize, bool forward, std::uint64_t from,
               std::size_t pieceBlocks)
    : store_(store),
      termSize_(termSize),
      forward_(forward),
      from_(from),
      pieceBlocks_(std::max<std::size_t>(pieceBlocks, 1)),
      // Forward from the start's block; backward up to the end's block.
      edgeBlock_(forward ? store.blockOf(from) : store.blockOf(from - 1) + 1),
      blocks_(forward ? store.blockCount() - edgeBlock_ : edgeBlock_),
      count_((blocks_ + pieceBlocks_ - 1) / pieceBlocks_),
      // Past it no match fits: the end of the text forward, `from` backward.
      startsEnd_((forward ? store.size() : from) - termSize + 1) {}

std::pair<std::size_t, std::size_t> Pieces::blocks(std::uint64_t index) const {
    const auto offset = static_cast<std::size_t>(index) * pieceBlocks_;
    if (forward_) {
        const std::size_t first = edgeBlock_ + offset;
        return {first, first + std::min(pieceBlocks_, blocks_ - offset)};
    }
    // With the edge at block 7 and pieces of four, piece 0 is [3, 7) and piece 1 is [0, 3): the
    // short piece comes last.
    const std::size_t end = edgeBlock_ - offset;
    return {end - std::min(pieceBlocks_, end), end};
}

std::pair<std::uint64_t, std::uint64_t> Pieces::starts(std::uint64_t index) const {
    const auto [first, end] = blocks(index);
    const std::uint64_t low =
        forward_ ? std::max(from_, store_.blockStart(first)) : store_.blockStart(first);
    const std::uint64_t high = std::min(store_.blockStart(end), startsEnd_);
    return {low, std::max(low, high)};
}

std::uint64_t Pieces::coveredThrough(std::uint64_t index) const {
    const auto [first, end] = blocks(index);
    return forward_ ? std::min(store_.blockStart(end), store_.size()) - from_
                    : from_ - std::min(from_, store_.blockStart(first));
}

std::optional<std::string_view> Pieces::text(std::uint64_t index, TextReader& reader,
                                             std::string& buffer) const {
    const auto [low, high] = starts(index);
    if (low >= high) {
        return std::string_view();
    }
    const std::uint64_t textEnd = high + termSize_ - 1;
    // Here the view points into the store and `buffer` stays untouched; otherwise it points into
    // `buffer` and lasts until that is next changed.
    if (const auto whole = store_.whole()) {
        return whole->substr(static_cast<std::size_t>(low),
                             static_cast<std::size_t>(textEnd - low));
    }
    const std::size_t readFirst = store_.blockOf(low);
    const std::size_t readEnd = store_.blockOf(textEnd - 1) + 1;
    buffer.clear();
    if (!reader.readBlocks(readFirst, readEnd - readFirst, buffer)) {
        return std::nullopt;
    }
    return std::string_view(buffer).substr(
        static_cast<std::size_t>(low - store_.blockStart(readFirst)),
        static_cast<std::size_t>(textEnd - low));
}

unsigned ThreadsFor(const SearchLayout& layout) {
    if (layout.threads > 0) {
        return layout.threads;
    }
    // hardware_concurrency may return 0 when the number is unknown, which becomes one thread.
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

std::string& PieceBuffer() {
    thread_local std::string buffer;
    return buffer;
}

}  // namespace journal
