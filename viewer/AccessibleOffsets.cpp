#include "viewer/AccessibleOffsets.h"

#include <QTextBoundaryFinder>
#include <algorithm>
#include <climits>

#include "journal/Cp1251.h"
#include "viewer/WordRule.h"

namespace viewer {

namespace {

// Offsets are ints: a text of at most this many characters is counted whole, a bigger one only
// around the screen.
std::uint64_t wholeTextLimit = INT_MAX;
// Paragraphs, and the words and sentences found in them, are looked for in pieces of at most
// this many characters of their line, so that no question reads more than that.
constexpr std::uint64_t kParagraphPiece = 8192;
// The most characters one answer carries: the whole text when it is no longer, else the
// piece of this size around the offset asked about.
constexpr std::uint64_t kMostCharacters = 1 << 20;

}  // namespace

std::uint64_t SetWholeTextLimit(std::uint64_t characters) {
    return std::exchange(wholeTextLimit, characters);
}

QString ToolCharacters(std::string_view bytes, std::uint64_t pos, std::uint64_t count) {
    QString text;
    text.reserve(static_cast<qsizetype>(count));
    for (std::uint64_t n = 0; n < count && pos < bytes.size(); ++n) {
        const std::size_t breakLength = journal::LineBreakLength(bytes, pos);
        if (breakLength > 0) {
            text += QLatin1Char('\n');
            pos += breakLength;
        } else {
            text += QChar(journal::Cp1251ToUnicode(static_cast<std::uint8_t>(bytes[pos])));
            ++pos;
        }
    }
    return text;
}

AccessibleOffsets::AccessibleOffsets(const ShownText& shown) : shown_(shown) {}

void AccessibleOffsets::onTextLost(
    std::function<void(std::shared_ptr<const journal::TextStore>)> handler) {
    reader_.onFailure([this, handler = std::move(handler)] { handler(reader_.store()); });
}

journal::TextReader& AccessibleOffsets::reader() const {
    // A cache of its own, apart from the viewer's.
    if (reader_.store() != journal().store) {
        reader_.reset(journal().store);
    }
    return reader_;
}

const journal::CharacterOffsets& AccessibleOffsets::table() const {
    // Built again for each new text: the text's bytes are owned once, so another owner means
    // another text.
    const journal::JournalText& text = journal();
    const bool same = offsets_ && offsetsSize_ == text.size &&
                      !offsetsOwner_.owner_before(text.store) &&
                      !text.store.owner_before(offsetsOwner_);
    if (!same) {
        offsets_ = journal::CharacterOffsets::Build(text, reader());
        offsetsOwner_ = text.store;
        offsetsSize_ = text.size;
    }
    return *offsets_;
}

std::uint64_t AccessibleOffsets::wholeOffsetOf(std::int64_t pos) const {
    return table().offsetOf(journal(), reader(),
                            static_cast<std::uint64_t>(std::max<std::int64_t>(0, pos)));
}

AccessibleOffsets::Exposed AccessibleOffsets::exposed() const {
    const std::uint64_t total = table().count();
    if (total <= wholeTextLimit) {
        return {0, total};
    }
    const std::uint64_t first = wholeOffsetOf(shown_.firstVisiblePosition());
    return {first, wholeOffsetOf(shown_.endOfVisibleText()) - first};
}

std::uint64_t AccessibleOffsets::clampOffset(int offset, const Exposed& shown) {
    return std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(0, offset)), shown.count);
}

int AccessibleOffsets::offsetOf(std::int64_t pos) const {
    const Exposed shown = exposed();
    const std::uint64_t whole = wholeOffsetOf(pos);
    return static_cast<int>(std::clamp(whole, shown.first, shown.first + shown.count) -
                            shown.first);
}

std::int64_t AccessibleOffsets::positionOf(int offset) const {
    const Exposed shown = exposed();
    return static_cast<std::int64_t>(
        table().positionOf(journal(), reader(), shown.first + clampOffset(offset, shown)));
}

std::optional<AccessibleOffsets::Span> AccessibleOffsets::selection(std::int64_t start,
                                                                    std::int64_t length) const {
    if (length == 0) {
        return std::nullopt;
    }
    const int begin = offsetOf(start);
    const int end = offsetOf(start + length);
    // Around the screen only, a selection wholly outside what is counted is not told.
    if (end <= begin) {
        return std::nullopt;
    }
    return Span{static_cast<std::uint64_t>(begin), static_cast<std::uint64_t>(end)};
}

QString AccessibleOffsets::characters(std::uint64_t wholeOffset, std::uint64_t count) const {
    const std::uint64_t pos = table().positionOf(journal(), reader(), wholeOffset);
    // A character is at most two bytes, and one more tells whether the last is a CR LF.
    const QString text = ToolCharacters(reader().read(pos, pos + 2 * count + 1), 0, count);
    // A text that is gone is told as none, not as the blanks read in its place.
    return reader().failed() ? QString() : text;
}

QString AccessibleOffsets::value() const {
    const Exposed shown = exposed();
    return characters(shown.first, std::min(shown.count, kMostCharacters));
}

QString AccessibleOffsets::text(int startOffset, int endOffset) const {
    const Exposed shown = exposed();
    const std::uint64_t start = clampOffset(startOffset, shown);
    const std::uint64_t end = clampOffset(endOffset, shown);
    if (end <= start) {
        return {};
    }
    return characters(shown.first + start, std::min(end - start, kMostCharacters));
}

QString AccessibleOffsets::textOf(Span span) const {
    return characters(exposed().first + span.begin, span.end - span.begin);
}

std::optional<AccessibleOffsets::Span> AccessibleOffsets::unitAt(int offset, TextUnit unit) const {
    // At the end, the last unit is told, unless the text ends with a line break (its empty last
    // line) or the unit is a character (there is none there).
    const std::uint64_t count = exposed().count;
    if (offset == -1) {
        offset = static_cast<int>(count);
    }
    if (offset < 0 || static_cast<std::uint64_t>(offset) > count) {
        return std::nullopt;
    }
    const auto at = static_cast<std::uint64_t>(offset);
    if (at < count) {
        return unitHolding(at, unit);
    }
    if (count == 0 || unit == TextUnit::Character ||
        characters(exposed().first + count - 1, 1) == QStringLiteral("\n")) {
        return Span{count, count};
    }
    return unitHolding(count - 1, unit);
}

std::optional<AccessibleOffsets::Span> AccessibleOffsets::unitBefore(int offset,
                                                                     TextUnit unit) const {
    const std::optional<Span> at = unitAt(offset, unit);
    if (!at) {
        return at;
    }
    if (at->begin == 0) {
        return Span{0, 0};
    }
    return unitHolding(at->begin - 1, unit);
}

std::optional<AccessibleOffsets::Span> AccessibleOffsets::unitAfter(int offset,
                                                                    TextUnit unit) const {
    const std::optional<Span> at = unitAt(offset, unit);
    if (!at) {
        return at;
    }
    const std::uint64_t count = exposed().count;
    // An empty unit at the end has nothing after it; any other ends where the next begins.
    if (at->end >= count) {
        return Span{count, count};
    }
    return unitHolding(at->end, unit);
}

AccessibleOffsets::Span AccessibleOffsets::unitHolding(std::uint64_t at, TextUnit unit) const {
    // `at` < count, in offsets as told.
    const Exposed shown = exposed();
    const std::uint64_t whole = shown.first + at;
    Span span{whole, whole + 1};
    switch (unit) {
        case TextUnit::Character:
            break;
        case TextUnit::Line:
            span = rowHolding(whole);
            break;
        case TextUnit::Paragraph:
            span = paragraphHolding(whole);
            break;
        case TextUnit::Word:
            span = wordAround(whole, paragraphHolding(whole));
            break;
        case TextUnit::Sentence:
            span = sentenceAround(whole, paragraphHolding(whole));
            break;
        case TextUnit::Everything: {
            const std::uint64_t begin = at / kMostCharacters * kMostCharacters;
            span = {shown.first + begin,
                    shown.first + std::min(shown.count, begin + kMostCharacters)};
            break;
        }
    }
    // Around the screen only, units stop where the counted text does.
    const std::uint64_t end = shown.first + shown.count;
    return {std::clamp(span.begin, shown.first, end) - shown.first,
            std::clamp(span.end, shown.first, end) - shown.first};
}

AccessibleOffsets::Span AccessibleOffsets::rowHolding(std::uint64_t whole) const {
    // The wrapped row, with the line break that ends it.
    const journal::JournalText& text = journal();
    const std::uint64_t pos = table().positionOf(text, reader(), whole);
    auto [begin, end] = shown_.rowAround(static_cast<std::int64_t>(pos));
    const std::size_t line = text.lines().lineOf(pos);
    if (static_cast<std::uint64_t>(end) == journal::LineEnd(text, reader(), line)) {
        end = line + 1 < text.lines().lineCount()
                  ? static_cast<std::int64_t>(text.lines().lineStart(line + 1))
                  : static_cast<std::int64_t>(text.size);
    }
    return {wholeOffsetOf(begin), std::max(whole + 1, wholeOffsetOf(end))};
}

AccessibleOffsets::Span AccessibleOffsets::paragraphHolding(std::uint64_t whole) const {
    // The line between breaks, with its break; a line longer than kParagraphPiece is told a
    // piece of that many characters at a time.
    const journal::JournalText& text = journal();
    const std::size_t line = text.lines().lineOf(table().positionOf(text, reader(), whole));
    const std::uint64_t begin =
        wholeOffsetOf(static_cast<std::int64_t>(text.lines().lineStart(line)));
    const std::uint64_t end =
        line + 1 < text.lines().lineCount()
            ? wholeOffsetOf(static_cast<std::int64_t>(text.lines().lineStart(line + 1)))
            : table().count();
    const std::uint64_t pieceBegin = begin + (whole - begin) / kParagraphPiece * kParagraphPiece;
    return {pieceBegin, std::min(end, pieceBegin + kParagraphPiece)};
}

AccessibleOffsets::Span AccessibleOffsets::wordAround(std::uint64_t whole, Span within) const {
    // The viewer's own word rule, so that a tool's words are those Ctrl+Right and a double-click
    // find: a word, or the run of blanks and punctuation between two, or a line break alone.
    const QString piece = characters(within.begin, within.end - within.begin);
    const auto at = static_cast<qsizetype>(whole - within.begin);
    if (at >= piece.size()) {
        // The text is gone: an empty unit.
        return {within.begin, within.begin};
    }
    enum class Kind { Word, Between, Break };
    const auto kindAt = [&piece](qsizetype i) {
        return piece[i] == QLatin1Char('\n') ? Kind::Break
               : IsWordCharacter(piece[i])   ? Kind::Word
                                             : Kind::Between;
    };
    const Kind kind = kindAt(at);
    qsizetype begin = at;
    qsizetype end = at + 1;
    if (kind != Kind::Break) {
        while (begin > 0 && kindAt(begin - 1) == kind) --begin;
        while (end < piece.size() && kindAt(end) == kind) ++end;
    }
    return {within.begin + static_cast<std::uint64_t>(begin),
            within.begin + static_cast<std::uint64_t>(end)};
}

AccessibleOffsets::Span AccessibleOffsets::sentenceAround(std::uint64_t whole, Span within) const {
    // The sentence holding `whole`, found inside `within`.
    const QString piece = characters(within.begin, within.end - within.begin);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Sentence, piece);
    finder.setPosition(static_cast<qsizetype>(whole - within.begin));
    qsizetype begin = finder.position();
    if (!finder.isAtBoundary()) {
        begin = finder.toPreviousBoundary();
    }
    finder.setPosition(static_cast<qsizetype>(whole - within.begin));
    qsizetype end = finder.toNextBoundary();
    if (begin < 0) {
        begin = 0;
    }
    if (end < 0) {
        end = piece.size();
    }
    return {within.begin + static_cast<std::uint64_t>(begin),
            within.begin + static_cast<std::uint64_t>(end)};
}

}  // namespace viewer
