#include "journal/MatchCount.h"

#include <algorithm>

#include "journal/TextSearch.h"

namespace journal {

MatchCount CountIgnoringCase(TextReader& reader, std::string_view term, std::uint64_t position,
                             const std::function<bool(std::uint64_t counted)>& progress,
                             std::uint64_t stretchBytes) {
    MatchCount count;
    const std::uint64_t size = reader.size();
    if (term.empty() || stretchBytes == 0) {
        return count;
    }
    // Where the next search starts: the end of the last match, or of the last stretch.
    std::uint64_t next = 0;
    while (next + term.size() <= size) {
        // A stretch at a time, so that a text decoded on demand is never held whole.
        const std::uint64_t stretchEnd = std::min(size, next + stretchBytes);
        // A match that starts in the stretch may end past it: the read reaches that far.
        const std::string_view text = reader.read(next, stretchEnd + term.size() - 1);
        if (reader.failed()) {
            count.complete = false;
            return count;
        }
        const std::uint64_t starts = stretchEnd - next;
        std::uint64_t resume = starts;
        for (std::int64_t found = FindIgnoringCase(text, term, 0);
             found >= 0 && static_cast<std::uint64_t>(found) < starts;
             found = FindIgnoringCase(text, term, static_cast<std::size_t>(found) + term.size())) {
            const auto at = static_cast<std::uint64_t>(found);
            ++count.total;
            count.before += next + at < position ? 1 : 0;
            resume = std::max(resume, at + term.size());
        }
        next += resume;
        if (progress && !progress(std::min(next, size))) {
            count.complete = false;
            return count;
        }
    }
    return count;
}

}  // namespace journal
