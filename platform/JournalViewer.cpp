/*
 * Shows a long Cp1251 text by laying out just the parts that are needed. Positions are byte
 * offsets; a line is cut into pieces, a piece is laid out by a QTextLayout, and its wrapped lines
 * are the rows that scrolling counts in. The first row on screen, top_, anchors painting, hit
 * testing and scrolling. Layouts, cuts and the last possible top row are cached by const methods,
 * and must be dropped by relayout() or setText() when the text, width or font changes. Keys and
 * mouse turn into positions, which move the caret while the anchor holds the selection's other
 * end.
 */
#include "platform/JournalViewer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextLayout>
#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>

#include "journal/Cp1251.h"
#include "journal/TextSearch.h"

namespace platform {

namespace {

// A long line is cut after a space found this close to the end of a piece, so that words stay
// whole; a line with none there is cut hard.
constexpr std::size_t kWordCutReach = 512;
// Keeps the laid-out pieces of a few screens; more are dropped and laid out again if needed.
constexpr std::size_t kMaxLayouts = 256;
// In pixels, on the left and on the right. Painting, characterRect() and positionAt() all shift by
// it, so they have to agree or clicks land beside the character aimed at.
constexpr int kTextMargin = 4;
// Milliseconds between two scrolling steps while a drag is held outside the viewport.
constexpr int kAutoScrollInterval = 50;

// Gives nothing as soon as one character has no byte in Cp1251. Such a term cannot occur in the
// text, so findText() answers -1 without searching.
std::optional<std::string> ToCp1251(const QString& term) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(term.size()));
    for (QChar ch : term) {
        std::optional<std::uint8_t> byte = journal::UnicodeToCp1251(ch.unicode());
        if (!byte) {
            return std::nullopt;
        }
        bytes.push_back(static_cast<char>(*byte));
    }
    return bytes;
}

// Judged by the Unicode character, so that Cyrillic letters count as parts of words as well as
// ASCII ones. The cast to an unsigned byte matters: those letters lie above 7F and would be
// negative where char is signed.
bool IsWordByte(char byte) {
    const QChar ch(journal::Cp1251ToUnicode(static_cast<std::uint8_t>(byte)));
    return ch.isLetterOrNumber() || ch == QLatin1Char('_');
}

// What screen readers learn of the viewer: the text on screen, the caret and the selection.
// Offsets count from the first character on screen.
class AccessibleJournalViewer : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit AccessibleJournalViewer(JournalViewer* viewer)
        : QAccessibleWidget(viewer, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) {
            // Returned as the text interface's own address, which differs from the object's start
            // because that interface is the second base.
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
        return t == QAccessible::Value ? viewer()->visibleText() : QAccessibleWidget::text(t);
    }

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        // Both offsets stay 0 for any other index or when nothing selected is on screen. A
        // selection partly on screen is reported cut to the visible part by offsetOf().
        if (selectionIndex == 0 && selectionCount() == 1) {
            *startOffset = offsetOf(viewer()->selectionStart());
            *endOffset = offsetOf(viewer()->selectionStart() + viewer()->selectionLength());
        }
    }
    int selectionCount() const override {
        const std::int64_t start = viewer()->selectionStart();
        const std::int64_t end = start + viewer()->selectionLength();
        return end > start && end > viewer()->firstVisiblePosition() &&
                       start < viewer()->endOfVisibleText()
                   ? 1
                   : 0;
    }
    void addSelection(int startOffset, int endOffset) override {
        setSelection(0, startOffset, endOffset);
    }
    void removeSelection(int) override { viewer()->select(viewer()->caretPosition(), 0); }
    void setSelection(int, int startOffset, int endOffset) override {
        const std::int64_t first = viewer()->firstVisiblePosition();
        // An end before the start makes the length negative, which select() turns into an empty
        // selection at the start.
        viewer()->select(first + startOffset, endOffset - startOffset);
    }
    int cursorPosition() const override { return offsetOf(viewer()->caretPosition()); }
    void setCursorPosition(int position) override {
        viewer()->select(viewer()->firstVisiblePosition() + position, 0);
    }
    QString text(int startOffset, int endOffset) const override {
        // Works by plain offsets because visibleText() has one QChar for each byte, line breaks
        // included.
        return viewer()->visibleText().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override {
        return static_cast<int>(viewer()->endOfVisibleText() - viewer()->firstVisiblePosition());
    }
    QRect characterRect(int offset) const override {
        const QRect rect = viewer()->characterRect(viewer()->firstVisiblePosition() + offset);
        return rect.translated(viewer()->viewport()->mapToGlobal(QPoint(0, 0)));
    }
    int offsetAtPoint(const QPoint& point) const override {
        // The reverse of characterRect(): from screen to viewport coordinates, then to a text
        // position, then to an offset.
        return offsetOf(viewer()->positionAt(viewer()->viewport()->mapFromGlobal(point)));
    }
    void scrollToSubstring(int startIndex, int endIndex) override {
        setSelection(0, startIndex, endIndex);
    }
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    JournalViewer* viewer() const { return static_cast<JournalViewer*>(widget()); }
    int offsetOf(std::int64_t pos) const {
        const std::int64_t first = viewer()->firstVisiblePosition();
        // Clamped before narrowing to int: the distance from the screen to a caret elsewhere in a
        // huge text may not fit in one.
        return static_cast<int>(
            std::clamp<std::int64_t>(pos - first, 0, viewer()->endOfVisibleText() - first));
    }
};

QAccessibleInterface* AccessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("platform::JournalViewer") && object->isWidgetType()) {
        return new AccessibleJournalViewer(static_cast<JournalViewer*>(object));
    }
    return nullptr;
}

}  // namespace

JournalViewer::JournalViewer(QWidget* parent) : QAbstractScrollArea(parent) {
    // The first viewer made registers the factory for the whole process; later ones find it done.
    static const bool accessibleInstalled = [] {
        QAccessible::installFactory(AccessibleFactory);
        return true;
    }();
    (void)accessibleInstalled;

    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always shown, because a bar that came and went would change the viewport's width and so
    // reflow the text. Rows wrap at that width, which is why no horizontal bar is needed.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);

    QScrollBar* bar = verticalScrollBar();
    // Qt emits actionTriggered before the slider's new position becomes its value, so the first
    // handler can still replace that position. The second then deals with what is left, such as
    // dragging.
    connect(bar, &QScrollBar::actionTriggered, this, &JournalViewer::onScrollBarAction);
    connect(bar, &QScrollBar::valueChanged, this, &JournalViewer::onScrollBarValue);
    autoScrollTimer_.setInterval(kAutoScrollInterval);
    connect(&autoScrollTimer_, &QTimer::timeout, this, &JournalViewer::autoScroll);

    // Measures the row height, by which visibleRows() divides.
    relayout();
}

JournalViewer::~JournalViewer() = default;

void JournalViewer::clear() {
    setText(JournalText{});
}

void JournalViewer::setText(JournalText text) noexcept {
    // The caches are keyed by line and piece numbers, which mean other text from here on. They
    // must go before relayout(), which reads the top row's start before it clears them itself.
    layouts_.clear();
    longLineCuts_.clear();
    lastTop_.reset();
    text_ = std::move(text);
    anchor_ = caret_ = 0;
    top_ = Row{};
    // A drag under way must not go on selecting, or scrolling by timer, in the new text.
    selecting_ = false;
    autoScrollTimer_.stop();
    // Positions reach the scroll bar as ints: big texts are counted in coarser steps.
    scrollShift_ = 0;
    // Half of INT_MAX lets a value and a page step be added without overflow. A text of
    // 3,000,000,000 bytes gets a shift of 2: one halving leaves 1,500,000,000, still too much, and
    // the second 750,000,000, so a step of the bar is four bytes.
    while ((text_.view().size() >> scrollShift_) > static_cast<std::size_t>(INT_MAX / 2)) {
        ++scrollShift_;
    }
    relayout();
}

void JournalViewer::setText(std::string text) {
    setText(JournalText::FromString(std::move(text)));
}

JournalText JournalText::FromString(std::string text) {
    // Moved to its final place before its address is taken, since moving a short string moves its
    // characters too.
    auto owner = std::make_shared<std::string>(std::move(text));
    JournalText result;
    result.lines = journal::LineIndex::Build(*owner);
    result.size = owner->size();
    // Points at the characters but shares ownership of the string, which lives as long as any copy
    // of this pointer.
    result.bytes = std::shared_ptr<const char>(owner, owner->data());
    return result;
}

std::int64_t JournalViewer::findText(const QString& term, std::int64_t start,
                                     std::int64_t length) const {
    const std::optional<std::string> bytes = ToCp1251(term);
    if (!bytes || start < 0 || length < 0 || start >= textLength()) {
        return -1;
    }
    // The length is cut to the text's before the addition, so a huge one cannot overflow: start 10
    // with the largest length in a text of 100 gives min(100, 110), which is 100.
    const std::int64_t end = std::min(textLength(), start + std::min(length, textLength()));
    // Begins at the text's first byte, not at `start`, so that a match is reported as a position
    // in the whole text.
    const std::string_view range(text_.view().data(), static_cast<std::size_t>(end));
    return journal::FindIgnoringCase(range, *bytes, static_cast<std::size_t>(start));
}

void JournalViewer::select(std::int64_t start, std::int64_t length) {
    const auto size = static_cast<std::int64_t>(text_.view().size());
    // The end is counted from the start as given, not as clamped: start -5 with length 10 selects
    // 0 to 5. A negative length selects nothing, and the caret ends up at the far end.
    const std::int64_t from = std::clamp<std::int64_t>(start, 0, size);
    const std::int64_t to = std::clamp<std::int64_t>(start + length, from, size);
    anchor_ = static_cast<std::uint64_t>(from);
    caret_ = static_cast<std::uint64_t>(to);
    // The start first, then the end: a match taller than the screen shows its beginning.
    ensureVisible(caret_);
    // Called last, so when both ends do not fit on the screen the view stays at the beginning of
    // the selection.
    ensureVisible(anchor_);
    viewport()->update();
}

std::int64_t JournalViewer::selectionStart() const {
    return static_cast<std::int64_t>(std::min(anchor_, caret_));
}

std::int64_t JournalViewer::selectionLength() const {
    return static_cast<std::int64_t>(std::max(anchor_, caret_) - std::min(anchor_, caret_));
}

std::string JournalViewer::selectedText() const {
    return std::string(text_.view().substr(static_cast<std::size_t>(selectionStart()),
                                           static_cast<std::size_t>(selectionLength())));
}

void JournalViewer::setKeyDownHandler(KeyDownFilter::Handler handler) {
    new KeyDownFilter(this, std::move(handler));
}

// --- Pieces -------------------------------------------------------------------------------

const std::vector<std::uint64_t>& JournalViewer::cutsOf(std::size_t line) const {
    // Holds where each piece of a long line begins, the line's own start first. Worked out once
    // and kept until the caches are dropped.
    auto it = longLineCuts_.find(line);
    if (it != longLineCuts_.end()) {
        return it->second;
    }
    const std::string_view text = text_.view();
    const std::uint64_t end = text_.lines.lineEnd(text, line);
    std::vector<std::uint64_t> cuts{text_.lines.lineStart(line)};
    while (end - cuts.back() > kPieceBytes) {
        const std::uint64_t hard = cuts.back() + kPieceBytes;
        std::uint64_t cut = hard;
        // Looks back from the longest allowed piece for a space and cuts just after it: a space at
        // hard - 10 gives a cut at hard - 9. kPieceBytes must not be smaller than kWordCutReach,
        // or a cut could fall at or before the previous one and the loop would not advance.
        for (std::uint64_t i = hard; i > hard - kWordCutReach; --i) {
            if (text[i - 1] == ' ') {
                cut = i;
                break;
            }
        }
        cuts.push_back(cut);
    }
    return longLineCuts_.emplace(line, std::move(cuts)).first->second;
}

std::size_t JournalViewer::partCount(std::size_t line) const {
    const std::uint64_t length =
        text_.lines.lineEnd(text_.view(), line) - text_.lines.lineStart(line);
    // An ordinary line is answered from its length alone, so the map of cuts holds entries for
    // long lines only.
    return length <= kPieceBytes ? 1 : cutsOf(line).size();
}

std::uint64_t JournalViewer::pieceStart(Piece piece) const {
    return piece.part == 0 ? text_.lines.lineStart(piece.line) : cutsOf(piece.line)[piece.part];
}

std::uint64_t JournalViewer::pieceEnd(Piece piece) const {
    if (piece.part + 1 < partCount(piece.line)) {
        return cutsOf(piece.line)[piece.part + 1];
    }
    // The last piece ends at the line's end, before its break. The bytes of a break therefore
    // belong to no piece, and callers given a position inside one have to clamp it.
    return text_.lines.lineEnd(text_.view(), piece.line);
}

JournalViewer::Piece JournalViewer::pieceAt(std::uint64_t pos) const {
    pos = std::min<std::uint64_t>(pos, text_.view().size());
    Piece piece{text_.lines.lineOf(pos), 0};
    if (partCount(piece.line) > 1) {
        const std::vector<std::uint64_t>& cuts = cutsOf(piece.line);
        // Finds the first cut past `pos` and steps back one. With cuts at 0, 4000 and 7990,
        // position 4000 gives part 1: a position on a cut belongs to the piece that starts there.
        // The first cut is the line's start, so the step back stays in range.
        piece.part = static_cast<std::size_t>(std::upper_bound(cuts.begin(), cuts.end(), pos) -
                                              cuts.begin()) -
                     1;
    }
    return piece;
}

bool JournalViewer::nextPiece(Piece& piece) const {
    if (piece.part + 1 < partCount(piece.line)) {
        ++piece.part;
        return true;
    }
    if (piece.line + 1 < text_.lines.lineCount()) {
        piece = Piece{piece.line + 1, 0};
        return true;
    }
    // At the end of the text `piece` is left as it was; previousPiece() does the same at the
    // beginning.
    return false;
}

bool JournalViewer::previousPiece(Piece& piece) const {
    if (piece.part > 0) {
        --piece.part;
        return true;
    }
    if (piece.line > 0) {
        piece = Piece{piece.line - 1, partCount(piece.line - 1) - 1};
        return true;
    }
    return false;
}

QTextLayout& JournalViewer::layoutOf(Piece piece) const {
    auto it = layouts_.find(piece);
    if (it != layouts_.end()) {
        return *it->second;
    }
    if (layouts_.size() >= kMaxLayouts) {
        // Destroys every layout, including any a caller still refers to. Use a reference from
        // layoutOf() only until the next call that may lay out another piece.
        layouts_.clear();
    }
    // One QChar stands for one byte, so an offset in the layout plus the piece's start is a text
    // position.
    auto layout = std::make_unique<QTextLayout>(unicodeOf(pieceStart(piece), pieceEnd(piece)),
                                                font(), viewport());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    const auto width = static_cast<qreal>(textWidth());
    for (int row = 0;; ++row) {
        QTextLine line = layout->createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        // Rows get one fixed height, whatever the font's own line metrics, so that a row's place
        // on screen is a plain multiplication and a click's row a plain division.
        line.setPosition(QPointF(0, row * rowHeight_));
    }
    layout->endLayout();
    return *layouts_.emplace(piece, std::move(layout)).first->second;
}

int JournalViewer::rowsOf(Piece piece) const {
    // A layout without lines still takes up one row, so stepping and painting always advance.
    // Methods that read a line check lineCount() for this case.
    return std::max(1, layoutOf(piece).lineCount());
}

// --- Rows ---------------------------------------------------------------------------------

JournalViewer::Row JournalViewer::rowAt(std::uint64_t pos) const {
    const Piece piece = pieceAt(pos);
    // A position within a line break lies past the piece's end and is taken as that end.
    const std::uint64_t offset = std::min(pos, pieceEnd(piece)) - pieceStart(piece);
    const QTextLayout& layout = layoutOf(piece);
    int row = 0;
    // Searched from the bottom for the last row starting at or before the offset. With rows
    // starting at 0, 80 and 150, offset 79 is in row 0 and offset 80 in row 1: the point where a
    // row wraps belongs to the lower row.
    for (int i = layout.lineCount() - 1; i >= 0; --i) {
        if (static_cast<std::uint64_t>(layout.lineAt(i).textStart()) <= offset) {
            row = i;
            break;
        }
    }
    return Row{piece, row};
}

std::uint64_t JournalViewer::rowStart(Row row) const {
    const QTextLayout& layout = layoutOf(row.piece);
    const std::uint64_t start = pieceStart(row.piece);
    return row.row < layout.lineCount()
               ? start + static_cast<std::uint64_t>(layout.lineAt(row.row).textStart())
               : start;
}

std::uint64_t JournalViewer::rowEnd(Row row) const {
    const QTextLayout& layout = layoutOf(row.piece);
    // A wrapped row ends where the next one starts, so the same position is this row's end and the
    // next one's beginning.
    if (row.row + 1 < layout.lineCount()) {
        return pieceStart(row.piece) +
               static_cast<std::uint64_t>(layout.lineAt(row.row + 1).textStart());
    }
    return pieceEnd(row.piece);
}

bool JournalViewer::stepRows(Row& row, std::int64_t rows) const {
    while (rows > 0) {
        // Crosses whole pieces while the distance exceeds what is left of the current one. From
        // row 1 of 3, five rows down uses 2 to reach the next piece's first row and leaves 3 to go
        // there. Pieces passed over are laid out to count their rows, so the cost grows with the
        // distance.
        const int below = rowsOf(row.piece) - 1 - row.row;
        if (below >= rows) {
            row.row += static_cast<int>(rows);
            return true;
        }
        Piece next = row.piece;
        if (!nextPiece(next)) {
            // Too few rows left: stops on the last one and returns false. Many callers ignore the
            // result and rely on this stop.
            row.row += below;
            return false;
        }
        rows -= below + 1;
        row = Row{next, 0};
    }
    while (rows < 0) {
        if (row.row >= -rows) {
            row.row += static_cast<int>(rows);
            return true;
        }
        Piece previous = row.piece;
        if (!previousPiece(previous)) {
            row.row = 0;
            return false;
        }
        // Leaving a piece upwards takes the rows above the current one and one more, which lands
        // on the previous piece's last row.
        rows += row.row + 1;
        row = Row{previous, rowsOf(previous) - 1};
    }
    return true;
}

std::optional<int> JournalViewer::screenRowOf(Row row) const {
    if (row < top_) {
        return std::nullopt;
    }
    // Walks down from the top row, at most a screen of rows, so a row far below costs no more than
    // one just off the screen.
    Row walker = top_;
    const int rows = visibleRows();
    for (int i = 0; i < rows; ++i) {
        if (walker == row) {
            return i;
        }
        if (!stepRows(walker, 1)) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

int JournalViewer::visibleRows() const {
    // Whole rows only: 205 pixels with rows of 20 give 10. The part of an eleventh is painted, but
    // counts as off screen.
    return std::max(1, viewport()->height() / rowHeight_);
}

JournalViewer::Row JournalViewer::lastTop() const {
    if (!lastTop_) {
        // The top row that puts the text's last row at the bottom, found by stepping back from the
        // end; a text shorter than the screen stops at its first row. The index must have at least
        // one line even for an empty text, as syncScrollBar() asks for this row then too.
        Piece last{text_.lines.lineCount() - 1, 0};
        last.part = partCount(last.line) - 1;
        Row row{last, rowsOf(last) - 1};
        stepRows(row, -(visibleRows() - 1));
        lastTop_ = row;
    }
    return *lastTop_;
}

// --- Scrolling ----------------------------------------------------------------------------

void JournalViewer::scrollToRow(Row top) {
    top_ = std::min(top, lastTop());
    syncScrollBar();
    viewport()->update();
}

void JournalViewer::scrollByRows(std::int64_t rows) {
    Row top = top_;
    // Steps a copy, which stops at either end of the text, so callers may ask for more rows than
    // there are.
    stepRows(top, rows);
    scrollToRow(top);
}

void JournalViewer::ensureVisible(std::uint64_t pos) {
    const Row row = rowAt(pos);
    if (screenRowOf(row)) {
        return;
    }
    // Brought to a third of the way down, with some of what leads up to it above.
    Row top = row;
    stepRows(top, -(visibleRows() / 3));
    scrollToRow(top);
}

int JournalViewer::scrollValueOf(std::uint64_t pos) const {
    return static_cast<int>(pos >> scrollShift_);
}

void JournalViewer::syncScrollBar() {
    // Setting the range or the value can emit valueChanged. Without this flag onScrollBarValue()
    // would take it for the user's drag and move the view to a rounded position.
    syncingScrollBar_ = true;
    QScrollBar* bar = verticalScrollBar();
    const auto visible = static_cast<std::uint64_t>(endOfVisibleText() - firstVisiblePosition());
    // The largest value is where the last possible top row starts, not the text's size, so the
    // slider reaches the bottom when the text's end is on screen.
    bar->setRange(0, scrollValueOf(rowStart(lastTop())));
    bar->setPageStep(std::max(1, scrollValueOf(visible)));
    bar->setSingleStep(1);
    bar->setValue(scrollValueOf(rowStart(top_)));
    syncingScrollBar_ = false;
}

void JournalViewer::onScrollBarAction(int action) {
    // Steps and pages move by rows, as the keys do; dragging moves by position.
    std::int64_t rows = 0;
    switch (action) {
        case QAbstractSlider::SliderSingleStepAdd:
            rows = 1;
            break;
        case QAbstractSlider::SliderSingleStepSub:
            rows = -1;
            break;
        case QAbstractSlider::SliderPageStepAdd:
            rows = visibleRows();
            break;
        case QAbstractSlider::SliderPageStepSub:
            rows = -visibleRows();
            break;
        default:
            // Dragging and jumps to either end are left to onScrollBarValue().
            return;
    }
    scrollByRows(rows);
    // Qt has already moved the slider by its own step and will take its position as the value
    // after this signal. Replacing it with the new top row's position makes the two agree.
    verticalScrollBar()->setSliderPosition(scrollValueOf(rowStart(top_)));
}

void JournalViewer::onScrollBarValue(int value) {
    // A value that already stands for the top row is ignored, because turning it back into a
    // position loses the low bits. With a shift of 2, a row starting at 4001 has the value 1000,
    // which would lead back to 4000, before that row.
    if (syncingScrollBar_ || value == scrollValueOf(rowStart(top_))) {
        return;
    }
    const std::uint64_t pos = static_cast<std::uint64_t>(value) << scrollShift_;
    top_ = std::min(rowAt(pos), lastTop());
    viewport()->update();
}

void JournalViewer::scrollContentsBy(int, int) {
    // The scroll bar's value is a text position, not pixels: onScrollBarValue moves the view.
}

// --- Geometry -----------------------------------------------------------------------------

int JournalViewer::textWidth() const {
    return std::max(1, viewport()->width() - 2 * kTextMargin);
}

void JournalViewer::relayout() {
    rowHeight_ = std::max(1, fontMetrics().lineSpacing());
    // Taken while the old layouts are still cached, since a row number means nothing once the
    // width has changed. The position survives, and the row holding it is looked up again below.
    const std::uint64_t topPos = text_.view().empty() ? 0 : rowStart(top_);
    layouts_.clear();
    longLineCuts_.clear();
    lastTop_.reset();
    top_ = text_.view().empty() ? Row{} : std::min(rowAt(topPos), lastTop());
    syncScrollBar();
    viewport()->update();
}

void JournalViewer::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // The text reflows at the new width, keeping the top row's text at the top.
    relayout();
}

void JournalViewer::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        relayout();
    }
}

std::int64_t JournalViewer::firstVisiblePosition() const {
    return static_cast<std::int64_t>(rowStart(top_));
}

std::int64_t JournalViewer::endOfVisibleText() const {
    Row last = top_;
    // In a text shorter than the screen this stops at the last row. A row cut off by the bottom
    // edge is not included.
    stepRows(last, visibleRows() - 1);
    return static_cast<std::int64_t>(rowEnd(last));
}

QString JournalViewer::visibleText() const {
    // Breaks keep their bytes, so that an offset in this text is the offset of its position.
    const auto first = static_cast<std::uint64_t>(firstVisiblePosition());
    return unicodeOf(first, std::max(first, static_cast<std::uint64_t>(endOfVisibleText())));
}

QString JournalViewer::unicodeOf(std::uint64_t begin, std::uint64_t end) const {
    // Left unfilled for speed, so the loop has to write every character. `end` must not be below
    // `begin`: the unsigned difference would wrap.
    QString text(static_cast<qsizetype>(end - begin), Qt::Uninitialized);
    QChar* out = text.data();
    for (std::uint64_t i = begin; i < end; ++i) {
        *out++ = QChar(journal::Cp1251ToUnicode(static_cast<std::uint8_t>(text_.view()[i])));
    }
    return text;
}

QRect JournalViewer::characterRect(std::int64_t pos) const {
    const auto at = static_cast<std::uint64_t>(std::clamp<std::int64_t>(pos, 0, textLength()));
    const Row row = rowAt(at);
    const std::optional<int> screenRow = screenRowOf(row);
    if (!screenRow) {
        return {};
    }
    const QTextLayout& layout = layoutOf(row.piece);
    const auto offset = static_cast<int>(at - pieceStart(row.piece));
    if (layout.lineCount() == 0) {
        return QRect(kTextMargin, *screenRow * rowHeight_, 1, rowHeight_);
    }
    const QTextLine line = layout.lineAt(row.row);
    const auto x = static_cast<int>(line.cursorToX(offset));
    const auto next = static_cast<int>(line.cursorToX(offset + 1));
    // The width is the distance to the next character's edge, and at least one pixel where none
    // follows on the row.
    return QRect(kTextMargin + x, *screenRow * rowHeight_, std::max(1, next - x), rowHeight_);
}

std::int64_t JournalViewer::positionAt(QPoint point) const {
    Row row = top_;
    if (point.y() > 0) {
        // A point above the viewport stays on the top row, and one below the last row of text
        // stays on that row. At 20 pixels a row, y = 45 is two rows down.
        stepRows(row, point.y() / rowHeight_);
    }
    const QTextLayout& layout = layoutOf(row.piece);
    if (layout.lineCount() == 0) {
        return static_cast<std::int64_t>(pieceStart(row.piece));
    }
    const QTextLine line = layout.lineAt(row.row);
    int offset = line.xToCursor(point.x() - kTextMargin);
    // A click past the end of a wrapped row lands before the next row's first character.
    const int rowEndOffset = line.textStart() + line.textLength();
    if (row.row + 1 < layout.lineCount() && offset >= rowEndOffset) {
        // In a wrapped row covering offsets 0 to 79, a click at the far right yields 80, which
        // would put the caret at the start of the row below; 79 keeps it here.
        offset = rowEndOffset - 1;
    }
    return static_cast<std::int64_t>(pieceStart(row.piece) + static_cast<std::uint64_t>(offset));
}

// --- Painting -----------------------------------------------------------------------------

void JournalViewer::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::Text));
    const std::uint64_t selectionBegin = std::min(anchor_, caret_);
    const std::uint64_t selectionEnd = std::max(anchor_, caret_);
    // The selection shows only while the viewer has the focus.
    const bool showSelection = hasFocus() && selectionEnd > selectionBegin;
    QTextCharFormat selected;
    selected.setBackground(palette().brush(QPalette::Highlight));
    selected.setForeground(palette().brush(QPalette::HighlightedText));

    const Piece caretPiece = pieceAt(caret_);
    Piece piece = top_.piece;
    // Pieces are drawn whole, so the first may start above the viewport: with its row 3 on top and
    // rows of 20 pixels, drawing begins at -60.
    int y = -top_.row * rowHeight_;
    const int height = viewport()->height();
    while (y < height) {
        const QTextLayout& layout = layoutOf(piece);
        const std::uint64_t start = pieceStart(piece);
        const std::uint64_t end = pieceEnd(piece);
        QList<QTextLayout::FormatRange> selections;
        if (showSelection && selectionBegin < end && selectionEnd > start) {
            // The part of the selection inside this piece, relative to its start. A selection of
            // 100 to 300 in a piece of 200 to 400 becomes offset 0, length 100.
            const std::uint64_t from = std::max(selectionBegin, start) - start;
            const std::uint64_t to = std::min(selectionEnd, end) - start;
            selections.push_back({static_cast<int>(from), static_cast<int>(to - from), selected});
        }
        const QPointF origin(kTextMargin, y);
        layout.draw(&painter, origin, selections, QRectF(viewport()->rect()));
        if (hasFocus() && piece == caretPiece) {
            layout.drawCursor(&painter, origin, static_cast<int>(caret_ - start), 1);
        }
        y += rowsOf(piece) * rowHeight_;
        if (!nextPiece(piece)) {
            break;
        }
    }
}

void JournalViewer::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    // The caret and the selection are drawn only with the focus, so gaining it needs a repaint
    // although no text changed.
    viewport()->update();
}

void JournalViewer::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

// --- The caret and the selection ----------------------------------------------------------

void JournalViewer::moveCaret(std::uint64_t pos, bool extend) {
    caret_ = std::min<std::uint64_t>(pos, text_.view().size());
    // Extending leaves the anchor where it was, so the caret may end up on either side of it;
    // readers of the selection take the smaller as its start.
    if (!extend) {
        anchor_ = caret_;
    }
    ensureVisible(caret_);
    viewport()->update();
    if (QAccessible::isActive()) {
        // Built after ensureVisible(), so that the offset counts from the first character now on
        // screen, as it does in the accessible interface.
        QAccessibleTextCursorEvent event(this, static_cast<int>(caret_ - rowStart(top_)));
        QAccessible::updateAccessibility(&event);
    }
}

std::uint64_t JournalViewer::nextCharacter(std::uint64_t pos) const {
    if (pos >= text_.view().size()) {
        return pos;
    }
    // A line break is one step, whether it is one byte or two.
    const std::size_t breakLength = journal::LineBreakLength(text_.view(), pos);
    return pos + std::max<std::size_t>(1, breakLength);
}

std::uint64_t JournalViewer::previousCharacter(std::uint64_t pos) const {
    if (pos == 0) {
        return 0;
    }
    const std::size_t line = text_.lines.lineOf(pos);
    if (pos == text_.lines.lineStart(line) && line > 0) {
        // Goes to before the break, over both bytes of a CR LF: in "ab\r\ncd", position 4 leads to
        // 2.
        return text_.lines.lineEnd(text_.view(), line - 1);
    }
    return pos - 1;
}

std::uint64_t JournalViewer::verticalMove(std::uint64_t pos, std::int64_t rows) const {
    const Row from = rowAt(pos);
    const QTextLayout& fromLayout = layoutOf(from.piece);
    qreal x = 0;
    if (fromLayout.lineCount() > 0) {
        // The column is measured from the present position at each move; none is remembered from
        // earlier ones.
        x = fromLayout.lineAt(from.row).cursorToX(static_cast<int>(pos - pieceStart(from.piece)));
    }
    Row to = from;
    if (!stepRows(to, rows)) {
        // With too few rows to go, the caret goes to the very end or beginning of the text instead
        // of staying in its column.
        return rows > 0 ? rowEnd(to) : rowStart(to);
    }
    const QTextLayout& toLayout = layoutOf(to.piece);
    if (toLayout.lineCount() == 0) {
        return pieceStart(to.piece);
    }
    const QTextLine line = toLayout.lineAt(to.row);
    int offset = line.xToCursor(x);
    // As in positionAt(), an offset at a wrapped row's end would show on the row below, so it is
    // pulled back by one.
    if (to.row + 1 < toLayout.lineCount() && offset >= line.textStart() + line.textLength()) {
        offset = line.textStart() + line.textLength() - 1;
    }
    return pieceStart(to.piece) + static_cast<std::uint64_t>(offset);
}

void JournalViewer::selectWordAt(std::uint64_t pos) {
    const std::string_view text = text_.view();
    std::uint64_t begin = pos;
    std::uint64_t end = pos;
    // A word character selects the whole run around it, and any other character just itself. A
    // line break or the end of the text gives an empty selection.
    if (pos < text.size() && IsWordByte(text[pos])) {
        while (begin > 0 && IsWordByte(text[begin - 1])) --begin;
        while (end < text.size() && IsWordByte(text[end])) ++end;
    } else if (pos < text.size() && journal::LineBreakLength(text, pos) == 0) {
        end = pos + 1;
    }
    anchor_ = begin;
    caret_ = end;
    viewport()->update();
}

void JournalViewer::copySelection(bool toPrimarySelection) const {
    // An empty selection leaves the clipboard alone, so a plain click does not wipe what was
    // copied before.
    if (selectionLength() == 0) {
        return;
    }
    // Copied as Linux programs expect text: each line break, whatever its bytes, one LF.
    const std::string_view bytes = text_.view();
    const std::uint64_t end = std::max(anchor_, caret_);
    QString text;
    text.reserve(static_cast<qsizetype>(end - std::min(anchor_, caret_)));
    for (std::uint64_t i = std::min(anchor_, caret_); i < end;) {
        const std::size_t breakLength = journal::LineBreakLength(bytes, i);
        if (breakLength > 0) {
            text += QLatin1Char('\n');
            // May step past `end` when the selection stops between a CR and its LF, which is why
            // the loop tests for less than and not for equality.
            i += breakLength;
        } else {
            text += QChar(journal::Cp1251ToUnicode(static_cast<std::uint8_t>(bytes[i])));
            ++i;
        }
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!toPrimarySelection) {
        clipboard->setText(text, QClipboard::Clipboard);
    } else if (clipboard->supportsSelection()) {
        clipboard->setText(text, QClipboard::Selection);
    }
}

std::uint64_t JournalViewer::endOfRow(std::uint64_t pos) const {
    const Row row = rowAt(pos);
    const std::uint64_t end = rowEnd(row);
    // The end of a wrapped row is the start of the next one: stop before it.
    const bool wrapped =
        row.row + 1 < rowsOf(row.piece) || end < text_.lines.lineEnd(text_.view(), row.piece.line);
    // One short of the end, as rowAt() would place the end itself on the next row, and pressing
    // End again would move on down. A row of 80 to 160 that wraps gives 159.
    return wrapped && end > rowStart(row) ? end - 1 : end;
}

void JournalViewer::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::SelectAll) {
        anchor_ = 0;
        // Set directly rather than through moveCaret(), so that selecting everything does not
        // scroll to the end.
        caret_ = text_.size;
        viewport()->update();
        return;
    }
    if (event == QKeySequence::Copy) {
        copySelection(false);
        return;
    }
    // One row less than the screen, so that a row stays in view from page to page: 30 rows give a
    // page of 29.
    const std::int64_t page = std::max(1, visibleRows() - 1);
    struct Move {
        QKeySequence::StandardKey move;
        QKeySequence::StandardKey select;
        // Where the caret goes; only the move asked for is worked out.
        std::function<std::uint64_t()> target;
    };
    const Move moves[] = {
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar,
         [&] { return nextCharacter(caret_); }},
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar,
         [&] { return previousCharacter(caret_); }},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine,
         [&] { return verticalMove(caret_, 1); }},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine,
         [&] { return verticalMove(caret_, -1); }},
        {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage,
         [&] {
             // The view moves first and the caret by the same number of rows, so it keeps its
             // place on the screen and moveCaret() has no need to scroll. Near the ends the view
             // stops early while the caret still moves.
             scrollByRows(page);
             return verticalMove(caret_, page);
         }},
        {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage,
         [&] {
             scrollByRows(-page);
             return verticalMove(caret_, -page);
         }},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine,
         [&] { return rowStart(rowAt(caret_)); }},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine,
         [&] { return endOfRow(caret_); }},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument,
         [] { return std::uint64_t{0}; }},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument,
         [&] { return std::uint64_t{text_.size}; }},
    };
    for (const Move& move : moves) {
        const bool extend = event->matches(move.select);
        if (extend || event->matches(move.move)) {
            // target() may scroll, so it has to run only for the key that matched, and once.
            moveCaret(move.target(), extend);
            return;
        }
    }
    QAbstractScrollArea::keyPressEvent(event);
}

void JournalViewer::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    const auto pos = static_cast<std::uint64_t>(positionAt(event->position().toPoint()));
    // With Shift the anchor stays, so the click extends the selection; otherwise both ends start
    // here and a drag moves the caret away.
    moveCaret(pos, (event->modifiers() & Qt::ShiftModifier) != 0);
    selecting_ = true;
    lastMousePoint_ = event->position().toPoint();
}

void JournalViewer::mouseMoveEvent(QMouseEvent* event) {
    if (!selecting_ || (event->buttons() & Qt::LeftButton) == 0) {
        return;
    }
    // Kept because autoScroll() runs from a timer and has no event to read the mouse from.
    lastMousePoint_ = event->position().toPoint();
    // Dragging past the top or bottom edge scrolls on its own until the mouse comes back.
    const bool outside = lastMousePoint_.y() < 0 || lastMousePoint_.y() >= viewport()->height();
    if (outside && !autoScrollTimer_.isActive()) {
        autoScrollTimer_.start();
    } else if (!outside) {
        autoScrollTimer_.stop();
        // Set without moveCaret(), whose ensureVisible() could make the view jump during a drag.
        caret_ = static_cast<std::uint64_t>(positionAt(lastMousePoint_));
        viewport()->update();
    }
}

void JournalViewer::autoScroll() {
    const int y = lastMousePoint_.y();
    const int height = viewport()->height();
    // Negative above the viewport, positive below it. With a height of 400, y = 460 is 61 pixels
    // out, which at 20 pixels a row scrolls 3 rows a tick; y = 405 is 6 out, which rounds to 0 and
    // is raised to 1 row.
    const int distance = y < 0 ? y : y - height + 1;
    // Farther from the edge, faster.
    const std::int64_t rows = std::clamp(distance / std::max(1, rowHeight_), -10, 10);
    scrollByRows(rows == 0 ? (distance < 0 ? -1 : 1) : rows);
    // Brought back to the nearest edge, so that the selection grows to the row that has just
    // scrolled in there.
    const QPoint inside(lastMousePoint_.x(), std::clamp(y, 0, height - 1));
    caret_ = static_cast<std::uint64_t>(positionAt(inside));
    viewport()->update();
}

void JournalViewer::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && selecting_) {
        selecting_ = false;
        autoScrollTimer_.stop();
        // Finishing a selection with the mouse offers it for pasting with the middle button, apart
        // from the ordinary clipboard.
        copySelection(true);
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void JournalViewer::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    selectWordAt(static_cast<std::uint64_t>(positionAt(event->position().toPoint())));
    // Copied here because this press does not set selecting_, so the release that follows copies
    // nothing.
    copySelection(true);
}

void JournalViewer::wheelEvent(QWheelEvent* event) {
    // Eighths of a degree; a notch of 15 degrees scrolls the desktop's number of lines.
    wheelRemainder_ += event->angleDelta().y();
    // Fine-grained wheels send parts of a notch, and the rest is carried over: three events of 40
    // make one notch. Division truncates toward zero, so both directions behave alike.
    const int notches = wheelRemainder_ / 120;
    wheelRemainder_ -= notches * 120;
    if (notches != 0) {
        // Turning the wheel away from the user gives a positive angle and must move the view up,
        // hence the minus.
        scrollByRows(-static_cast<std::int64_t>(notches) * QApplication::wheelScrollLines());
    }
    // Accepted even when no whole notch has built up, so that a parent widget does not scroll
    // instead.
    event->accept();
}

}  // namespace platform
