#pragma once

// Checks of a scanned text against the text it should be, read every way the program reads it.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "journal/JournalText.h"
#include "journal/LineIndex.h"
#include "journal/TextStore.h"

namespace journal_test {

// The store's blocks cover the text in order, none empty, and blockOf finds each position's.
inline void ExpectBlocksCover(const journal::TextStore& store, std::string_view text) {
    const std::size_t count = store.blockCount();
    ASSERT_EQ(store.size(), text.size());
    ASSERT_EQ(store.blockStart(count), text.size());
    if (count > 0) {
        ASSERT_EQ(store.blockStart(0), 0u);
    }
    for (std::size_t block = 0; block < count; ++block) {
        ASSERT_LT(store.blockStart(block), store.blockStart(block + 1)) << "block " << block;
        for (std::uint64_t pos = store.blockStart(block); pos < store.blockStart(block + 1);
             ++pos) {
            ASSERT_EQ(store.blockOf(pos), block) << "position " << pos;
        }
    }
}

// Every run of blocks, one past the end included, appended to what `out` held. Past a few
// dozen blocks only the short runs and those from the start or to the end, to stay quick.
inline void ExpectBlockRunsRead(const journal::TextStore& store, std::string_view text) {
    const std::size_t count = store.blockCount();
    journal::TextStore::Scratch scratch;
    for (std::size_t first = 0; first < count; ++first) {
        for (std::size_t n = 1; first + n <= count + 1; ++n) {
            if (count > 48 && n > 8 && first > 0 && first + n < count) {
                continue;
            }
            const std::uint64_t begin = store.blockStart(first);
            const std::uint64_t end = store.blockStart(std::min(first + n, count));
            std::string out = "before";
            ASSERT_TRUE(store.readBlocks(first, n, out, scratch))
                << "blocks " << first << " + " << n;
            ASSERT_EQ(out, "before" + std::string(text.substr(begin, end - begin)))
                << "blocks " << first << " + " << n;
        }
    }
}

// Every short range, every range from the start and every range to the end (clipped ones
// included), then every byte, through a reader that keeps `cachedBlocks`.
inline void ExpectReaderReads(const std::shared_ptr<const journal::TextStore>& store,
                              std::string_view text, std::size_t cachedBlocks) {
    SCOPED_TRACE(std::to_string(cachedBlocks) + " blocks cached");
    journal::TextReader reader(store, cachedBlocks);
    int failures = 0;
    reader.onFailure([&failures] { ++failures; });
    const std::size_t size = text.size();
    for (std::size_t begin = 0; begin <= size + 1; ++begin) {
        for (std::size_t end = begin; end <= size + 2; ++end) {
            if (end - begin > 12 && begin > 0 && end < size) {
                continue;
            }
            const std::size_t from = std::min(begin, size);
            const std::size_t to = std::min(end, size);
            ASSERT_EQ(reader.read(begin, end), text.substr(from, to - from))
                << "[" << begin << ", " << end << ")";
        }
    }
    // Backwards, so that the blocks come in the other order through the cache.
    for (std::size_t pos = size; pos-- > 0;) {
        ASSERT_EQ(reader.at(pos), text[pos]) << "position " << pos;
    }
    std::string all = "before";
    ASSERT_TRUE(reader.readBlocks(0, store->blockCount(), all));
    EXPECT_EQ(all, "before" + std::string(text));
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(failures, 0);
}

// Where lines start and end, worked out byte by byte: a line ends at a CR LF, a lone CR or a
// lone LF.
struct PlainLines {
    std::vector<std::uint64_t> starts{0};
    std::vector<std::uint64_t> ends;
};

inline PlainLines LinesOf(std::string_view text) {
    PlainLines lines;
    for (std::size_t pos = 0; pos < text.size();) {
        if (text[pos] == '\r' || text[pos] == '\n') {
            lines.ends.push_back(pos);
            pos += text.substr(pos, 2) == "\r\n" ? 2u : 1u;
            lines.starts.push_back(pos);
        } else {
            ++pos;
        }
    }
    lines.ends.push_back(text.size());
    return lines;
}

// The line index the scan built, against one built from the whole text and against the plain
// walk, and where each line ends as read through the store.
inline void ExpectLines(const journal::JournalText& text, std::string_view whole) {
    const journal::LineIndex built = journal::LineIndex::Build(whole);
    const PlainLines expected = LinesOf(whole);
    const journal::LineIndex& lines = text.lines();
    ASSERT_EQ(lines.lineCount(), built.lineCount());
    ASSERT_EQ(lines.lineCount(), expected.starts.size());
    journal::TextReader reader(text.store, 2);
    for (std::size_t line = 0; line < lines.lineCount(); ++line) {
        ASSERT_EQ(lines.lineStart(line), built.lineStart(line)) << "line " << line;
        ASSERT_EQ(lines.lineStart(line), expected.starts[line]) << "line " << line;
        ASSERT_EQ(journal::LineEnd(text, reader, line), expected.ends[line]) << "line " << line;
    }
}

}  // namespace journal_test
