/*
 * Joins a text store to its line index in one shared handle, and finds line ends and copies out
 * text from it.
 */
#include "journal/JournalText.h"

#include <utility>

namespace journal {

const LineIndex& JournalText::lines() const {
    static const LineIndex empty;
    return index ? *index : empty;
}

std::optional<std::string_view> JournalText::whole() const {
    // With no store the result is an engaged, empty view, so WholeText returns before making a
    // reader on null.
    return store ? store->whole() : std::string_view();
}

JournalText JournalText::FromString(std::string text) {
    auto owner = std::make_shared<std::string>(std::move(text));
    LineIndex lines = LineIndex::Build(*owner);
    const std::size_t size = owner->size();
    // The pointer aims at the characters but shares ownership of the string, keeping them alive.
    return Of(
        std::make_shared<TextInMemory>(std::shared_ptr<const char>(owner, owner->data()), size),
        std::move(lines));
}

JournalText JournalText::Of(std::shared_ptr<const TextStore> store, LineIndex lines) {
    JournalText text;
    // Read before the move below empties `store`.
    text.size = static_cast<std::size_t>(store->size());
    text.store = std::move(store);
    text.index = std::make_shared<const LineIndex>(std::move(lines));
    return text;
}

std::uint64_t LineEnd(const JournalText& text, TextReader& reader, std::size_t line) {
    const LineIndex& lines = text.lines();
    if (line + 1 >= lines.lineCount()) {
        return text.size;
    }
    const std::uint64_t next = lines.lineStart(line + 1);
    const bool crLf =
        next >= 2 && next - 2 >= lines.lineStart(line) && reader.read(next - 2, next) == "\r\n";
    return next - (crLf ? 2 : 1);
}

std::string WholeText(const JournalText& text) {
    if (const std::optional<std::string_view> whole = text.whole()) {
        return std::string(*whole);
    }
    TextReader reader(text.store);
    return std::string(reader.read(0, text.size));
}

}  // namespace journal
