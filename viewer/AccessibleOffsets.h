#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "journal/CharacterOffsets.h"
#include "journal/JournalText.h"

namespace viewer {

// Texts of more characters than this are told only around the screen (2^31 - 1 unless set,
// as offsets are ints); returns the limit it replaces. For tests of that on small texts.
std::uint64_t SetWholeTextLimit(std::uint64_t characters);

// `count` characters of `bytes` from `pos` as tools read them: a line break of any kind is one
// "\n", any other byte its Windows-1251 character.
QString ToolCharacters(std::string_view bytes, std::uint64_t pos, std::uint64_t count);

// What the offsets are counted over: the text shown, and how it is shown. Asked only when an
// answer needs it, since the rows on screen may have to be laid out first.
class ShownText {
public:
    virtual ~ShownText() = default;
    virtual const journal::JournalText& text() const = 0;
    // [first, end) positions of the rows on screen.
    virtual std::int64_t firstVisiblePosition() const = 0;
    virtual std::int64_t endOfVisibleText() const = 0;
    // [start, end) of the wrapped row holding `pos`; the end is the next row's start, or the
    // line's break.
    virtual std::pair<std::int64_t, std::int64_t> rowAround(std::int64_t pos) const = 0;
};

// The units a tool asks for text by.
enum class TextUnit { Character, Word, Sentence, Line, Paragraph, Everything };

// The offsets screen readers count in, and the units of text they ask for, over a ShownText.
//
// Offsets count characters over the whole text, each line break one character, as long as the
// text has no more than SetWholeTextLimit's of them; past that (a journal of gigabytes) they
// count only over the rows on screen, from the first, since an int cannot reach further. Every
// question reads only around the offset it names, so a screen reader asking at every caret move
// costs no more on a big journal than on a small one.
class AccessibleOffsets {
public:
    // [begin, end) in offsets as told.
    struct Span {
        std::uint64_t begin;
        std::uint64_t end;
        bool operator==(const Span&) const = default;
    };

    // `shown` outlives this.
    explicit AccessibleOffsets(const ShownText& shown);

    // Called when a read finds the text gone, with the text's store.
    void onTextLost(std::function<void(std::shared_ptr<const journal::TextStore>)> handler);

    // How many characters are counted.
    std::uint64_t count() const { return exposed().count; }
    // The offset of a position, kept inside what is counted, and back.
    int offsetOf(std::int64_t pos) const;
    std::int64_t positionOf(int offset) const;
    // The selection [start, start + length) in offsets; none when it is empty or wholly
    // outside what is counted.
    std::optional<Span> selection(std::int64_t start, std::int64_t length) const;

    // The characters from `startOffset` to `endOffset`, kept inside the text; at most a
    // megabyte of them, so that a tool asking for all of a gigabyte gets its start, not a hang.
    QString text(int startOffset, int endOffset) const;
    // The text as a whole, as far as that megabyte.
    QString value() const;
    // The text of `span`; empty when the text is gone.
    QString textOf(Span span) const;

    // The unit at `offset`, before it and after it; -1 stands for the end. Nothing for an
    // offset outside the text.
    std::optional<Span> unitAt(int offset, TextUnit unit) const;
    std::optional<Span> unitBefore(int offset, TextUnit unit) const;
    std::optional<Span> unitAfter(int offset, TextUnit unit) const;

private:
    // The characters counted: `count` from `first`, in offsets over the whole text.
    struct Exposed {
        std::uint64_t first;
        std::uint64_t count;
    };

    const journal::JournalText& journal() const { return shown_.text(); }
    journal::TextReader& reader() const;
    const journal::CharacterOffsets& table() const;
    std::uint64_t wholeOffsetOf(std::int64_t pos) const;
    Exposed exposed() const;
    static std::uint64_t clampOffset(int offset, const Exposed& shown);
    QString characters(std::uint64_t wholeOffset, std::uint64_t count) const;
    Span unitHolding(std::uint64_t at, TextUnit unit) const;
    Span rowHolding(std::uint64_t whole) const;
    Span paragraphHolding(std::uint64_t whole) const;
    // The word or the sentence holding `whole`, found inside `within`.
    Span wordAround(std::uint64_t whole, Span within) const;
    Span sentenceAround(std::uint64_t whole, Span within) const;

    const ShownText& shown_;
    mutable std::optional<journal::CharacterOffsets> offsets_;
    mutable std::weak_ptr<const journal::TextStore> offsetsOwner_;
    mutable journal::TextReader reader_;
    mutable std::size_t offsetsSize_ = 0;
};

}  // namespace viewer
