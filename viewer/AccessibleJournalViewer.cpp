#include "viewer/AccessibleJournalViewer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <utility>

#include "journal/CharacterOffsets.h"
#include "journal/Cp1251.h"
#include "viewer/JournalViewer.h"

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
// Texts up to this many bytes travel whole in the events for a new text; bigger ones are only
// said to have changed.
constexpr std::size_t kEventTextLimit = 1 << 20;

// Hands an event to the tools.
void Send(QAccessibleEvent& event);

// A character of the text as tools read it: a line break of any kind is one "\n".
QString Characters(std::string_view bytes, std::uint64_t pos, std::uint64_t count) {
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

// What screen readers learn of the viewer: its text, the caret and the selection.
//
// Offsets count characters over the whole text, each line break one character, as long as
// the text has fewer than 2^31 of them; past that (a journal of gigabytes) they count only
// over the rows on screen, from the first, since an int cannot reach further. Every question
// reads only around the offset it names, so a screen reader asking at every caret move costs
// no more on a big journal than on a small one.
class AccessibleJournalViewer : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit AccessibleJournalViewer(JournalViewer* viewer)
        : QAccessibleWidget(viewer, QAccessible::EditableText) {
        // The window hears of a lost text from here as from the viewer's own reads.
        reader_.onFailure([this] {
            if (JournalViewer* shown = this->viewer()) {
                shown->reportTextLost(reader_.store());
            }
        });
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) {
            return static_cast<QAccessibleTextInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.multiLine = true;
        state.selectableText = true;
        return state;
    }
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Value) {
            return QAccessibleWidget::text(t);
        }
        const Exposed shown = exposed();
        return characters(shown.first, std::min(shown.count, kMostCharacters));
    }

    // --- Selection and caret

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        if (selectionIndex == 0 && selectionCount() == 1) {
            *startOffset = offsetOf(viewer()->selectionStart());
            *endOffset = offsetOf(viewer()->selectionStart() + viewer()->selectionLength());
        }
    }
    int selectionCount() const override {
        if (viewer()->selectionLength() == 0) {
            return 0;
        }
        const std::int64_t start = viewer()->selectionStart();
        // Around the screen only, a selection wholly outside what is counted is not told.
        return offsetOf(start + viewer()->selectionLength()) > offsetOf(start) ? 1 : 0;
    }
    void addSelection(int startOffset, int endOffset) override {
        // The viewer has one selection: a new one takes its place.
        setSelection(0, startOffset, endOffset);
    }
    void removeSelection(int selectionIndex) override {
        if (selectionIndex == 0) {
            viewer()->select(viewer()->caretPosition(), 0);
        }
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override {
        if (selectionIndex != 0) {
            return;
        }
        const std::int64_t start = positionOf(std::min(startOffset, endOffset));
        const std::int64_t end = positionOf(std::max(startOffset, endOffset));
        viewer()->select(start, end - start);
    }
    int cursorPosition() const override { return offsetOf(viewer()->caretPosition()); }
    void setCursorPosition(int position) override { viewer()->select(positionOf(position), 0); }

    // --- Text

    int characterCount() const override { return static_cast<int>(exposed().count); }
    QString text(int startOffset, int endOffset) const override {
        const Exposed shown = exposed();
        const std::uint64_t start = clampOffset(startOffset, shown);
        const std::uint64_t end = clampOffset(endOffset, shown);
        if (end <= start) {
            return {};
        }
        // A tool asking for all of a text of a gigabyte gets its start instead of a hang.
        return characters(shown.first + start, std::min(end - start, kMostCharacters));
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                         int* endOffset) const override {
        return answer(unitAround(offset, type), startOffset, endOffset);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                             int* endOffset) const override {
        const std::optional<Span> at = unitAround(offset, type);
        if (!at) {
            return answer(at, startOffset, endOffset);
        }
        if (at->begin == 0) {
            return answer(Span{0, 0}, startOffset, endOffset);
        }
        return answer(unitHolding(at->begin - 1, type), startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                            int* endOffset) const override {
        const std::optional<Span> at = unitAround(offset, type);
        if (!at) {
            return answer(at, startOffset, endOffset);
        }
        const std::uint64_t count = exposed().count;
        // An empty unit at the end has nothing after it; any other ends where the next begins.
        if (at->end >= count) {
            return answer(Span{count, count}, startOffset, endOffset);
        }
        return answer(unitHolding(at->end, type), startOffset, endOffset);
    }

    // --- Geometry

    QRect characterRect(int offset) const override {
        const QRect rect = viewer()->characterRect(positionOf(offset));
        if (rect.isEmpty()) {
            return {};
        }
        return rect.translated(viewer()->viewport()->mapToGlobal(QPoint(0, 0)));
    }
    int offsetAtPoint(const QPoint& point) const override {
        const QPoint inside = viewer()->viewport()->mapFromGlobal(point);
        if (!viewer()->viewport()->rect().contains(inside)) {
            return -1;
        }
        return offsetOf(viewer()->positionAt(inside));
    }
    void scrollToSubstring(int startIndex, int endIndex) override {
        // The viewer scrolls to what it selects; there is no other way to bring text on screen.
        setSelection(0, startIndex, endIndex);
    }
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        // One font and colour throughout: the whole text is one run.
        const int count = characterCount();
        if (offset < -1 || offset > count) {
            *startOffset = *endOffset = -1;
            return {};
        }
        *startOffset = 0;
        *endOffset = count;
        return {};
    }

    // --- For the viewer's events

    void caretMoved(bool selectionChanged) {
        QObject* object = viewer();
        if (selectionChanged) {
            int start = -1;
            int end = -1;
            if (selectionCount() == 1) {
                selection(0, &start, &end);
            }
            QAccessibleTextSelectionEvent event(object, start, end);
            event.setCursorPosition(cursorPosition());
            Send(event);
        }
        QAccessibleTextCursorEvent event(object, cursorPosition());
        Send(event);
    }

private:
    // [begin, end) in offsets as told.
    struct Span {
        std::uint64_t begin;
        std::uint64_t end;
    };
    // The characters counted: `count` from `first`, in offsets over the whole text.
    struct Exposed {
        std::uint64_t first;
        std::uint64_t count;
    };

    JournalViewer* viewer() const { return static_cast<JournalViewer*>(widget()); }
    const journal::JournalText& journal() const { return viewer()->journalText(); }
    // Reads the viewer's text for the questions tools ask, with a cache of its own.
    journal::TextReader& reader() const {
        if (reader_.store() != journal().store) {
            reader_.reset(journal().store);
        }
        return reader_;
    }

    // The table of offsets, built again for each new text: the text's bytes are owned once,
    // so another owner means another text.
    const journal::CharacterOffsets& table() const {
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
    std::uint64_t wholeOffsetOf(std::int64_t pos) const {
        return table().offsetOf(journal(), reader(),
                                static_cast<std::uint64_t>(std::max<std::int64_t>(0, pos)));
    }
    Exposed exposed() const {
        const std::uint64_t total = table().count();
        if (total <= wholeTextLimit) {
            return {0, total};
        }
        const std::uint64_t first = wholeOffsetOf(viewer()->firstVisiblePosition());
        return {first, wholeOffsetOf(viewer()->endOfVisibleText()) - first};
    }
    static std::uint64_t clampOffset(int offset, const Exposed& shown) {
        return std::min<std::uint64_t>(static_cast<std::uint64_t>(std::max(0, offset)),
                                       shown.count);
    }
    int offsetOf(std::int64_t pos) const {
        const Exposed shown = exposed();
        const std::uint64_t whole = wholeOffsetOf(pos);
        return static_cast<int>(std::clamp(whole, shown.first, shown.first + shown.count) -
                                shown.first);
    }
    std::int64_t positionOf(int offset) const {
        const Exposed shown = exposed();
        return static_cast<std::int64_t>(
            table().positionOf(journal(), reader(), shown.first + clampOffset(offset, shown)));
    }
    QString characters(std::uint64_t wholeOffset, std::uint64_t count) const {
        const std::uint64_t pos = table().positionOf(journal(), reader(), wholeOffset);
        // A character is at most two bytes, and one more tells whether the last is a CR LF.
        const QString text = Characters(reader().read(pos, pos + 2 * count + 1), 0, count);
        // A text that is gone is told as none, not as the blanks read in its place.
        return reader().failed() ? QString() : text;
    }

    QString answer(std::optional<Span> span, int* startOffset, int* endOffset) const {
        if (!span) {
            *startOffset = *endOffset = -1;
            return {};
        }
        *startOffset = static_cast<int>(span->begin);
        *endOffset = static_cast<int>(span->end);
        return characters(exposed().first + span->begin, span->end - span->begin);
    }

    // The unit at `offset` as textAtOffset tells it; -1 stands for the end. At the end, the
    // last unit is told, unless the text ends with a line break (its empty last line) or the
    // unit is a character (there is none there). Nothing for an offset outside the text.
    std::optional<Span> unitAround(int offset, QAccessible::TextBoundaryType type) const {
        const std::uint64_t count = exposed().count;
        if (offset == -1) {
            offset = static_cast<int>(count);
        }
        if (offset < 0 || static_cast<std::uint64_t>(offset) > count) {
            return std::nullopt;
        }
        const auto at = static_cast<std::uint64_t>(offset);
        if (at < count) {
            return unitHolding(at, type);
        }
        if (count == 0 || type == QAccessible::CharBoundary ||
            characters(exposed().first + count - 1, 1) == QStringLiteral("\n")) {
            return Span{count, count};
        }
        return unitHolding(count - 1, type);
    }

    // The unit that holds the character at `at` (< count), in offsets as told.
    Span unitHolding(std::uint64_t at, QAccessible::TextBoundaryType type) const {
        const Exposed shown = exposed();
        const std::uint64_t whole = shown.first + at;
        Span span{whole, whole + 1};
        switch (type) {
            case QAccessible::CharBoundary:
                break;
            case QAccessible::LineBoundary:
                span = rowHolding(whole);
                break;
            case QAccessible::ParagraphBoundary:
                span = paragraphHolding(whole);
                break;
            case QAccessible::WordBoundary:
            case QAccessible::SentenceBoundary:
                span = boundariesAround(whole, paragraphHolding(whole),
                                        type == QAccessible::WordBoundary
                                            ? QTextBoundaryFinder::Word
                                            : QTextBoundaryFinder::Sentence);
                break;
            case QAccessible::NoBoundary: {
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

    // The wrapped row holding the whole-text offset `whole`, with the line break that ends it.
    Span rowHolding(std::uint64_t whole) const {
        const journal::JournalText& text = journal();
        const std::uint64_t pos = table().positionOf(text, reader(), whole);
        auto [begin, end] = viewer()->rowAround(static_cast<std::int64_t>(pos));
        const std::size_t line = text.lines().lineOf(pos);
        if (static_cast<std::uint64_t>(end) == journal::LineEnd(text, reader(), line)) {
            end = line + 1 < text.lines().lineCount()
                      ? static_cast<std::int64_t>(text.lines().lineStart(line + 1))
                      : static_cast<std::int64_t>(text.size);
        }
        return {wholeOffsetOf(begin), std::max(whole + 1, wholeOffsetOf(end))};
    }

    // The line between breaks holding `whole`, with its break; a line longer than
    // kParagraphPiece is told a piece of that many characters at a time.
    Span paragraphHolding(std::uint64_t whole) const {
        const journal::JournalText& text = journal();
        const std::size_t line = text.lines().lineOf(table().positionOf(text, reader(), whole));
        const std::uint64_t begin =
            wholeOffsetOf(static_cast<std::int64_t>(text.lines().lineStart(line)));
        const std::uint64_t end =
            line + 1 < text.lines().lineCount()
                ? wholeOffsetOf(static_cast<std::int64_t>(text.lines().lineStart(line + 1)))
                : table().count();
        const std::uint64_t pieceBegin =
            begin + (whole - begin) / kParagraphPiece * kParagraphPiece;
        return {pieceBegin, std::min(end, pieceBegin + kParagraphPiece)};
    }

    // The word or sentence holding `whole`, found inside `within`.
    Span boundariesAround(std::uint64_t whole, Span within,
                          QTextBoundaryFinder::BoundaryType type) const {
        const QString piece = characters(within.begin, within.end - within.begin);
        QTextBoundaryFinder finder(type, piece);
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

    mutable std::optional<journal::CharacterOffsets> offsets_;
    mutable std::weak_ptr<const journal::TextStore> offsetsOwner_;
    mutable journal::TextReader reader_;
    mutable std::size_t offsetsSize_ = 0;
};

QAccessibleInterface* AccessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("viewer::JournalViewer") && object->isWidgetType()) {
        return new AccessibleJournalViewer(static_cast<JournalViewer*>(object));
    }
    return nullptr;
}

// Whether any tool listens. The platform tells it on its own; a tool in this process (a test)
// turns accessibility on through QAccessible::setActive, which only tells observers.
class ListeningWatch : public QAccessible::ActivationObserver {
public:
    void accessibilityActiveChanged(bool active) override { active_ = active; }
    bool listening() const { return active_ || QAccessible::isActive(); }

private:
    bool active_ = false;
};

ListeningWatch& Listening() {
    static ListeningWatch watch;
    return watch;
}

// Watching from the start, since accessibility may be turned on before any viewer exists.
struct WatchFromTheStart {
    WatchFromTheStart() { QAccessible::installActivationObserver(&Listening()); }
} const watchFromTheStart;

void Send(QAccessibleEvent& event) {
    if (QAccessible::isActive()) {
        QAccessible::updateAccessibility(&event);
        return;
    }
    // Turned on in this process only (QAccessible::setActive with no platform bridge, as under
    // the offscreen platform), Qt drops every event: it goes to the tool's handler directly.
    const QAccessible::UpdateHandler handler = QAccessible::installUpdateHandler(nullptr);
    QAccessible::installUpdateHandler(handler);
    if (handler != nullptr) {
        handler(&event);
    }
}

AccessibleJournalViewer* AccessibleOf(JournalViewer* viewer) {
    return dynamic_cast<AccessibleJournalViewer*>(QAccessible::queryAccessibleInterface(viewer));
}

// The text as a tool reads it when it is small enough to travel in an event.
std::optional<QString> EventText(const journal::JournalText& text) {
    if (text.size > kEventTextLimit) {
        return std::nullopt;
    }
    journal::TextReader reader(text.store);
    return Characters(reader.read(0, text.size), 0, text.size);
}

}  // namespace

void InstallAccessibleJournalViewer() {
    static const bool installed = [] {
        QAccessible::installFactory(AccessibleFactory);
        return true;
    }();
    (void)installed;
}

std::uint64_t SetWholeTextLimit(std::uint64_t characters) {
    return std::exchange(wholeTextLimit, characters);
}

void NotifyCaretMoved(JournalViewer* viewer, bool selectionChanged) {
    if (!Listening().listening()) {
        return;
    }
    if (AccessibleJournalViewer* accessible = AccessibleOf(viewer)) {
        accessible->caretMoved(selectionChanged);
    }
}

void NotifyTextReplaced(JournalViewer* viewer, const journal::JournalText& old) noexcept {
    if (!Listening().listening()) {
        return;
    }
    try {
        const std::optional<QString> removed = EventText(old);
        const std::optional<QString> inserted = EventText(viewer->journalText());
        if (!removed || !inserted) {
            // Too big to send: only that it changed, and the tool asks what it needs.
            QAccessibleValueChangeEvent event(viewer, QVariant());
            Send(event);
            return;
        }
        if (!removed->isEmpty()) {
            QAccessibleTextRemoveEvent event(viewer, 0, *removed);
            Send(event);
        }
        if (!inserted->isEmpty()) {
            QAccessibleTextInsertEvent event(viewer, 0, *inserted);
            Send(event);
        }
    } catch (...) {
        // Out of memory for the event's text: the tools miss one event, the viewer goes on.
    }
}

}  // namespace viewer
