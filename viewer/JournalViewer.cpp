#include "viewer/JournalViewer.h"

#include <QAccessible>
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
#include <utility>

#include "journal/TextSearch.h"
#include "viewer/AccessibleEvents.h"
#include "viewer/AccessibleJournalViewer.h"
#include "viewer/LazyTextMimeData.h"
#include "viewer/WordRule.h"
#include "viewer/WrappedRows.h"

namespace viewer {

namespace {

constexpr int kTextMargin = 4;
constexpr int kAutoScrollInterval = 50;

}  // namespace

JournalViewer::JournalViewer(QWidget* parent) : QAbstractScrollArea(parent) {
    InstallAccessibleJournalViewer();

    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled, false);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);

    QScrollBar* bar = verticalScrollBar();
    connect(bar, &QScrollBar::actionTriggered, this, &JournalViewer::onScrollBarAction);
    connect(bar, &QScrollBar::valueChanged, this, &JournalViewer::onScrollBarValue);
    connect(bar, &QScrollBar::sliderReleased, this, &JournalViewer::syncScrollBar);
    // A read fails in the middle of painting or moving; the window hears of it after that.
    reader_.onFailure([this] {
        QMetaObject::invokeMethod(
            this, [this] { emit textLost(); }, Qt::QueuedConnection);
    });
    autoScrollTimer_.setInterval(kAutoScrollInterval);
    connect(&autoScrollTimer_, &QTimer::timeout, this, &JournalViewer::autoScroll);

    relayout();
}

JournalViewer::~JournalViewer() = default;

void JournalViewer::clear() {
    setText(journal::JournalText{});
}

void JournalViewer::setText(journal::JournalText text) noexcept {
    rows_.dropLayouts();
    const journal::JournalText old = std::exchange(text_, std::move(text));
    reader_.reset(text_.store);
    anchor_ = caret_ = 0;
    caretAtRowEnd_ = false;
    top_ = Row{};
    selecting_ = false;
    autoScrollTimer_.stop();
    // Positions reach the scroll bar as ints: big texts are counted in coarser steps.
    scrollShift_ = 0;
    while ((text_.size >> scrollShift_) > static_cast<std::size_t>(INT_MAX / 2)) {
        ++scrollShift_;
    }
    relayout();
    TellTextReplaced(this, old, text_);
}

void JournalViewer::setGrownText(journal::JournalText text) noexcept {
    const std::uint64_t oldSize = text_.size;
    if (text.size == oldSize) {
        // Only where its journal's scan stands has changed.
        text_ = std::move(text);
        reader_.reset(text_.store);
        return;
    }
    const bool followEnd = caret_ == oldSize && anchor_ == caret_ && !selecting_;
    // Read before the last line is laid out again: its old last row may be longer now.
    const std::uint64_t topPos = oldSize == 0 ? 0 : rows_.rowStart(top_);
    const std::size_t oldLastLine = text_.lines().lineCount() - 1;
    text_ = std::move(text);
    reader_.reset(text_.store);
    while ((text_.size >> scrollShift_) > static_cast<std::size_t>(INT_MAX / 2)) {
        ++scrollShift_;
    }
    // Only the last line can have grown: the lines before keep their layouts.
    if (oldSize == 0) {
        rows_.dropLayouts();
    } else {
        rows_.keepLayoutsOfGrownText(oldLastLine, oldSize);
    }
    // A top row after a CR at the old end starts after the whole break once its LF has come.
    showAt(topPos == oldSize && insideCrLf(oldSize) ? topPos + 1 : topPos);
    if (followEnd && text_.size > oldSize) {
        setSelection(text_.size, text_.size, false, Reveal::Caret);
    } else if (insideCrLf(oldSize) && (anchor_ == oldSize || caret_ == oldSize)) {
        // A CR at the old end met its LF: an end after the CR takes the whole break.
        const auto past = [oldSize](std::uint64_t pos) { return pos == oldSize ? pos + 1 : pos; };
        setSelection(past(anchor_), past(caret_), caretAtRowEnd_, Reveal::Nothing);
    }
    TellTextAppended(this, text_, oldSize);
}

void JournalViewer::setText(std::string text) {
    setText(journal::JournalText::FromString(std::move(text)));
}

void JournalViewer::select(std::int64_t start, std::int64_t length) {
    const auto size = static_cast<std::int64_t>(text_.size);
    const std::int64_t from = std::clamp<std::int64_t>(start, 0, size);
    // Clamped before adding: any start and length a caller passes must not overflow.
    std::int64_t end = 0;
    if (__builtin_add_overflow(start, length, &end)) {
        end = length > 0 ? size : from;
    }
    const std::int64_t to = std::clamp<std::int64_t>(end, from, size);
    // A line break is one character: an end inside a CR LF takes the whole break.
    auto anchor = static_cast<std::uint64_t>(from);
    auto caret = static_cast<std::uint64_t>(to);
    if (insideCrLf(anchor)) --anchor;
    if (insideCrLf(caret)) ++caret;
    setSelection(anchor, caret, false, Reveal::Selection);
}

bool JournalViewer::insideCrLf(std::uint64_t pos) const {
    return pos > 0 && pos < text_.size && reader_.read(pos - 1, pos + 1) == "\r\n";
}

std::int64_t JournalViewer::selectionStart() const {
    return static_cast<std::int64_t>(std::min(anchor_, caret_));
}

std::int64_t JournalViewer::selectionLength() const {
    return static_cast<std::int64_t>(std::max(anchor_, caret_) - std::min(anchor_, caret_));
}

std::string JournalViewer::selectedText() const {
    const auto start = static_cast<std::uint64_t>(selectionStart());
    return std::string(reader_.read(start, start + static_cast<std::uint64_t>(selectionLength())));
}

// --- Rows on screen -----------------------------------------------------------------------

std::optional<int> JournalViewer::screenRowOf(Row row) const {
    return screenRowOf(row, visibleRows());
}

std::optional<int> JournalViewer::screenRowOf(Row row, int rows) const {
    if (row < top_) {
        return std::nullopt;
    }
    Row walker = top_;
    for (int i = 0; i < rows; ++i) {
        if (walker == row) {
            return i;
        }
        if (!rows_.stepRows(walker, 1)) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

int JournalViewer::visibleRows() const {
    return std::max(1, viewport()->height() / rowHeight_);
}

// --- Scrolling ----------------------------------------------------------------------------

void JournalViewer::scrollToRow(Row top) {
    top_ = std::min(top, rows_.lastTop());
    syncScrollBar();
    viewport()->update();
}

void JournalViewer::scrollByRows(std::int64_t rows) {
    Row top = top_;
    rows_.stepRows(top, rows);
    scrollToRow(top);
}

void JournalViewer::ensureVisible(Row row, Placement placement) {
    if (screenRowOf(row)) {
        return;
    }
    Row top = row;
    if (placement == Placement::WithContext) {
        // Brought to a third of the way down, with some of what leads up to it above.
        rows_.stepRows(top, -(visibleRows() / 3));
    } else if (top_ < row) {
        // Just enough: a row below the screen becomes its last full row, one above its first.
        rows_.stepRows(top, -(visibleRows() - 1));
    }
    scrollToRow(top);
}

int JournalViewer::scrollValueOf(std::uint64_t pos) const {
    return static_cast<int>(pos >> scrollShift_);
}

void JournalViewer::syncScrollBar() {
    syncingScrollBar_ = true;
    QScrollBar* bar = verticalScrollBar();
    const auto visible = static_cast<std::uint64_t>(endOfVisibleText() - firstVisiblePosition());
    bar->setRange(0, scrollValueOf(rows_.rowStart(rows_.lastTop())));
    bar->setPageStep(std::max(1, scrollValueOf(visible)));
    bar->setSingleStep(1);
    bar->setValue(scrollValueOf(rows_.rowStart(top_)));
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
            return;
    }
    scrollByRows(rows);
    verticalScrollBar()->setSliderPosition(scrollValueOf(rows_.rowStart(top_)));
}

void JournalViewer::onScrollBarValue(int value) {
    if (syncingScrollBar_ || value == scrollValueOf(rows_.rowStart(top_))) {
        return;
    }
    const std::uint64_t pos = static_cast<std::uint64_t>(value) << scrollShift_;
    top_ = std::min(rows_.rowAt(pos), rows_.lastTop());
    // The bar shows where the view is, unless the user is still dragging it; a value inside
    // the top row must not leave it elsewhere.
    if (!verticalScrollBar()->isSliderDown()) {
        syncScrollBar();
    }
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
    // Where the top row starts is read at the old width and font, before they change.
    relayoutAt(text_.size == 0 ? 0 : rows_.rowStart(top_));
}

void JournalViewer::relayoutAt(std::uint64_t topPos) {
    rowHeight_ = std::max(1, fontMetrics().lineSpacing());
    rows_.setLayout({font(), textWidth(), rowHeight_, visibleRows(), viewport()});
    showAt(topPos);
}

void JournalViewer::showAt(std::uint64_t topPos) {
    top_ = text_.size == 0 ? Row{} : std::min(rows_.rowAt(topPos), rows_.lastTop());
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
    return static_cast<std::int64_t>(rows_.rowStart(top_));
}

std::int64_t JournalViewer::endOfVisibleText() const {
    Row last = top_;
    rows_.stepRows(last, visibleRows() - 1);
    return static_cast<std::int64_t>(rows_.rowEnd(last));
}

QString JournalViewer::visibleText() const {
    // Breaks keep their bytes, so that an offset in this text is the offset of its position.
    const auto first = static_cast<std::uint64_t>(firstVisiblePosition());
    return rows_.unicodeOf(first, std::max(first, static_cast<std::uint64_t>(endOfVisibleText())));
}

QRect JournalViewer::characterRect(std::int64_t pos) const {
    const auto at = static_cast<std::uint64_t>(std::clamp<std::int64_t>(pos, 0, textLength()));
    const Row row = rows_.rowAt(at);
    const std::optional<int> screenRow = screenRowOf(row);
    if (!screenRow) {
        return {};
    }
    const QTextLayout& layout = rows_.layoutOf(row.piece);
    const auto offset = static_cast<int>(at - rows_.pieceStart(row.piece));
    if (layout.lineCount() == 0) {
        return QRect(kTextMargin, *screenRow * rowHeight_, 1, rowHeight_);
    }
    const QTextLine line = layout.lineAt(row.row);
    const auto x = static_cast<int>(line.cursorToX(offset));
    const auto next = static_cast<int>(line.cursorToX(offset + 1));
    return QRect(kTextMargin + x, *screenRow * rowHeight_, std::max(1, next - x), rowHeight_);
}

std::int64_t JournalViewer::positionAt(QPoint point) const {
    Row row = top_;
    if (point.y() > 0) {
        rows_.stepRows(row, point.y() / rowHeight_);
    }
    const QTextLayout& layout = rows_.layoutOf(row.piece);
    if (layout.lineCount() == 0) {
        return static_cast<std::int64_t>(rows_.pieceStart(row.piece));
    }
    const int offset = rows_.offsetInRow(row, point.x() - kTextMargin);
    return static_cast<std::int64_t>(rows_.pieceStart(row.piece) +
                                     static_cast<std::uint64_t>(offset));
}

std::pair<std::int64_t, std::int64_t> JournalViewer::rowAround(std::int64_t pos) const {
    const Row row =
        rows_.rowAt(static_cast<std::uint64_t>(std::clamp<std::int64_t>(pos, 0, textLength())));
    return {static_cast<std::int64_t>(rows_.rowStart(row)),
            static_cast<std::int64_t>(rows_.rowEnd(row))};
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
    // The other matches in the selection's colour, faded halfway into the background.
    QTextCharFormat matched;
    QColor tint = palette().color(QPalette::Highlight);
    tint.setAlphaF(0.35f);
    matched.setBackground(tint);

    Piece piece = top_.piece;
    int y = -top_.row * rowHeight_;
    const int height = viewport()->height();
    while (y < height) {
        const QTextLayout& layout = rows_.layoutOf(piece);
        const std::uint64_t start = rows_.pieceStart(piece);
        const std::uint64_t end = rows_.pieceEnd(piece);
        QList<QTextLayout::FormatRange> selections;
        addMatches(start, end, matched, selections);
        // Drawn last, so that the selection shows over a match it covers.
        if (showSelection && selectionBegin < end && selectionEnd > start) {
            const std::uint64_t from = std::max(selectionBegin, start) - start;
            const std::uint64_t to = std::min(selectionEnd, end) - start;
            selections.push_back({static_cast<int>(from), static_cast<int>(to - from), selected});
        }
        const QPointF origin(kTextMargin, y);
        layout.draw(&painter, origin, selections, QRectF(viewport()->rect()));
        y += rows_.rowsOf(piece) * rowHeight_;
        if (!rows_.nextPiece(piece)) {
            break;
        }
    }
    if (hasFocus()) {
        drawCaret(painter);
    }
}

void JournalViewer::addMatches(std::uint64_t start, std::uint64_t end,
                               const QTextCharFormat& format,
                               QList<QTextLayout::FormatRange>& ranges) const {
    if (matchTerm_.empty() || start >= end) {
        return;
    }
    // Widened by the term less one letter on each side, for the matches that cross the ends.
    const std::uint64_t reach = matchTerm_.size() - 1;
    const std::uint64_t from = start > reach ? start - reach : 0;
    const std::string_view stretch = reader_.read(from, end + reach);
    for (std::int64_t found = journal::FindIgnoringCase(stretch, matchTerm_, 0); found >= 0;
         found = journal::FindIgnoringCase(stretch, matchTerm_,
                                           static_cast<std::size_t>(found) + matchTerm_.size())) {
        const std::uint64_t matchStart = from + static_cast<std::uint64_t>(found);
        const std::uint64_t matchEnd = matchStart + matchTerm_.size();
        if (matchEnd <= start || matchStart >= end) {
            continue;
        }
        const std::uint64_t first = std::max(matchStart, start) - start;
        const std::uint64_t last = std::min(matchEnd, end) - start;
        ranges.push_back({static_cast<int>(first), static_cast<int>(last - first), format});
    }
}

void JournalViewer::setMatchTerm(std::string term) {
    if (term == matchTerm_) {
        return;
    }
    matchTerm_ = std::move(term);
    viewport()->update();
}

void JournalViewer::drawCaret(QPainter& painter) const {
    const Row row = caretRow();
    // The partly shown row at the bottom is painted too.
    const std::optional<int> screenRow = screenRowOf(row, visibleRows() + 1);
    if (!screenRow) {
        return;
    }
    const int y = *screenRow * rowHeight_;
    const QTextLayout& layout = rows_.layoutOf(row.piece);
    qreal x = 0;
    if (layout.lineCount() > 0) {
        x = layout.lineAt(row.row).cursorToX(
            static_cast<int>(caret_ - rows_.pieceStart(row.piece)));
    }
    painter.fillRect(QRectF(kTextMargin + x, y, 1, rowHeight_), palette().brush(QPalette::Text));
}

void JournalViewer::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void JournalViewer::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

// --- The caret and the selection ----------------------------------------------------------

void JournalViewer::moveCaret(std::uint64_t pos, bool extend, bool atRowEnd) {
    const std::uint64_t caret = std::min<std::uint64_t>(pos, text_.size);
    setSelection(extend ? anchor_ : caret, caret, atRowEnd, Reveal::Caret);
}

void JournalViewer::setSelection(std::uint64_t anchor, std::uint64_t caret, bool caretAtRowEnd,
                                 Reveal reveal, Tell tell) {
    const std::uint64_t oldAnchor = std::exchange(anchor_, anchor);
    const std::uint64_t oldCaret = std::exchange(caret_, caret);
    caretAtRowEnd_ = caretAtRowEnd;
    switch (reveal) {
        case Reveal::Nothing:
            break;
        case Reveal::Caret:
            ensureVisible(caretRow(), Placement::JustEnough);
            break;
        case Reveal::Selection:
            // The end first, then the start: a match taller than the screen shows its
            // beginning.
            ensureVisible(rows_.rowAt(caret_), Placement::WithContext);
            ensureVisible(rows_.rowAt(anchor_), Placement::WithContext);
            break;
    }
    viewport()->update();
    if (tell == Tell::IfMoved && caret_ == oldCaret) {
        return;
    }
    // Empty selections are all alike, wherever the caret stands.
    const auto span = [](std::uint64_t a, std::uint64_t b) {
        return a == b ? std::pair<std::uint64_t, std::uint64_t>{}
                      : std::pair<std::uint64_t, std::uint64_t>{std::min(a, b), std::max(a, b)};
    };
    TellCaretMoved(this, span(oldAnchor, oldCaret) != span(anchor_, caret_));
}

std::uint64_t JournalViewer::nextCharacter(std::uint64_t pos) const {
    if (pos >= text_.size) {
        return pos;
    }
    // A line break is one step, whether it is one byte or two.
    const std::size_t breakLength = journal::LineBreakLength(reader_.read(pos, pos + 2), 0);
    return pos + std::max<std::size_t>(1, breakLength);
}

std::uint64_t JournalViewer::previousCharacter(std::uint64_t pos) const {
    if (pos == 0) {
        return 0;
    }
    const std::size_t line = text_.lines().lineOf(pos);
    if (pos == text_.lines().lineStart(line) && line > 0) {
        return journal::LineEnd(text_, reader_, line - 1);
    }
    return pos - 1;
}

std::uint64_t JournalViewer::verticalMove(Row from, std::uint64_t pos, std::int64_t rows) const {
    const QTextLayout& fromLayout = rows_.layoutOf(from.piece);
    qreal x = 0;
    if (fromLayout.lineCount() > 0) {
        x = fromLayout.lineAt(from.row).cursorToX(
            static_cast<int>(pos - rows_.pieceStart(from.piece)));
    }
    Row to = from;
    if (!rows_.stepRows(to, rows)) {
        return rows > 0 ? rows_.rowEnd(to) : rows_.rowStart(to);
    }
    const QTextLayout& toLayout = rows_.layoutOf(to.piece);
    if (toLayout.lineCount() == 0) {
        return rows_.pieceStart(to.piece);
    }
    return rows_.pieceStart(to.piece) + static_cast<std::uint64_t>(rows_.offsetInRow(to, x));
}

std::uint64_t JournalViewer::nextWord(std::uint64_t pos) const {
    const std::uint64_t end = std::min<std::uint64_t>(text_.size, pos + kWordMoveReach);
    std::uint64_t next = pos + NextWordStart(reader_.read(pos, end), 0);
    // The reach may end between the CR and the LF of a break: the caret goes past it.
    if (insideCrLf(next)) ++next;
    return next;
}

std::uint64_t JournalViewer::previousWord(std::uint64_t pos) const {
    const std::uint64_t begin = pos > kWordMoveReach ? pos - kWordMoveReach : 0;
    const std::string_view stretch = reader_.read(begin, pos);
    std::uint64_t previous = begin + PreviousWordStart(stretch, stretch.size());
    if (insideCrLf(previous)) --previous;
    return previous;
}

JournalViewer::Row JournalViewer::caretRow() const {
    Row row = rows_.rowAt(caret_);
    // After End on a row wrapped inside a word, the caret stands after that row's last
    // character, which is where the next row starts.
    if (caretAtRowEnd_ && caret_ == rows_.rowStart(row) && caret_ > 0) {
        Row previous = row;
        if (rows_.stepRows(previous, -1) && previous.piece.line == row.piece.line) {
            return previous;
        }
    }
    return row;
}

void JournalViewer::selectWordAt(std::uint64_t pos) {
    const std::uint64_t size = text_.size;
    std::uint64_t begin = pos;
    std::uint64_t end = pos;
    if (pos < size && IsWordByte(reader_.at(pos))) {
        while (begin > 0 && IsWordByte(reader_.at(begin - 1))) --begin;
        while (end < size && IsWordByte(reader_.at(end))) ++end;
    } else if (pos < size && journal::LineBreakLength(reader_.read(pos, pos + 2), 0) == 0) {
        end = pos + 1;
    }
    setSelection(begin, end, false, Reveal::Nothing);
}

void JournalViewer::copySelection(bool toPrimarySelection) {
    if (selectionLength() == 0) {
        return;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QClipboard::Mode mode =
        toPrimarySelection ? QClipboard::Selection : QClipboard::Clipboard;
    if (mode == QClipboard::Selection && !clipboard->supportsSelection()) {
        return;
    }
    // Only the selection's place is handed over: its text is made when it is pasted, so that
    // copying a whole journal of gigabytes does not hold up the window.
    const auto begin = static_cast<std::size_t>(selectionStart());
    clipboard->setMimeData(
        new LazyTextMimeData(text_, begin, begin + static_cast<std::size_t>(selectionLength()),
                             this, readMemoryFigures_),
        mode);
}

void JournalViewer::setMemoryFigures(std::function<journal::MemoryFigures()> readFigures) {
    readMemoryFigures_ = std::move(readFigures);
}

void JournalViewer::reportTextLost(std::shared_ptr<const journal::TextStore> store) {
    // The store is held until the call, so that no other text can take its address meanwhile.
    QMetaObject::invokeMethod(
        this,
        [this, store = std::move(store)] {
            if (store && text_.store == store) {
                emit textLost();
            }
        },
        Qt::QueuedConnection);
}

void JournalViewer::reportPasteProgress(double done) {
    emit pasteProgress(done);
}

void JournalViewer::reportPasteEnded() {
    emit pasteEnded();
}

void JournalViewer::reportCopyTooBig() {
    QMetaObject::invokeMethod(
        this, [this] { emit copyTooBig(); }, Qt::QueuedConnection);
}

JournalViewer::CaretPlace JournalViewer::endOfRow(Row row) const {
    const std::uint64_t end = rows_.rowEnd(row);
    if (!rows_.continuesOnNextRow(row) || end == rows_.rowStart(row)) {
        return {end, false};
    }
    // A row wrapped at a blank ends before the blank, as the words go; one wrapped inside a
    // word ends after its last character, at the position where the next row starts.
    const char last = reader_.at(end - 1);
    if (last == ' ' || last == '\t') {
        return {end - 1, false};
    }
    return {end, true};
}

void JournalViewer::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::SelectAll) {
        setSelection(0, text_.size, false, Reveal::Nothing);
        return;
    }
    if (event == QKeySequence::Copy) {
        copySelection(false);
        return;
    }
    const std::int64_t page = std::max(1, visibleRows() - 1);
    struct Move {
        QKeySequence::StandardKey move;
        QKeySequence::StandardKey select;
        // Where the caret goes; only the move asked for is worked out.
        std::function<CaretPlace()> target;
    };
    const Move moves[] = {
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar,
         [&] { return nextCharacter(caret_); }},
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar,
         [&] { return previousCharacter(caret_); }},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine,
         [&] { return verticalMove(caretRow(), caret_, 1); }},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine,
         [&] { return verticalMove(caretRow(), caret_, -1); }},
        {QKeySequence::MoveToNextPage, QKeySequence::SelectNextPage,
         [&] {
             scrollByRows(page);
             return verticalMove(caretRow(), caret_, page);
         }},
        {QKeySequence::MoveToPreviousPage, QKeySequence::SelectPreviousPage,
         [&] {
             scrollByRows(-page);
             return verticalMove(caretRow(), caret_, -page);
         }},
        {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord,
         [&] { return nextWord(caret_); }},
        {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord,
         [&] { return previousWord(caret_); }},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine,
         [&] { return rows_.rowStart(caretRow()); }},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine,
         [&] { return endOfRow(caretRow()); }},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument,
         [] { return std::uint64_t{0}; }},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument,
         [&] { return std::uint64_t{text_.size}; }},
    };
    for (const Move& move : moves) {
        const bool extend = event->matches(move.select);
        if (extend || event->matches(move.move)) {
            const CaretPlace place = move.target();
            moveCaret(place.pos, extend, place.atRowEnd);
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
    moveCaret(pos, (event->modifiers() & Qt::ShiftModifier) != 0);
    selecting_ = true;
    lastMousePoint_ = event->position().toPoint();
}

void JournalViewer::mouseMoveEvent(QMouseEvent* event) {
    if (!selecting_ || (event->buttons() & Qt::LeftButton) == 0) {
        return;
    }
    lastMousePoint_ = event->position().toPoint();
    // Dragging past the top or bottom edge scrolls on its own until the mouse comes back.
    const bool outside = lastMousePoint_.y() < 0 || lastMousePoint_.y() >= viewport()->height();
    if (outside && !autoScrollTimer_.isActive()) {
        autoScrollTimer_.start();
    } else if (!outside) {
        autoScrollTimer_.stop();
        setSelection(anchor_, static_cast<std::uint64_t>(positionAt(lastMousePoint_)), false,
                     Reveal::Nothing, Tell::IfMoved);
    }
}

void JournalViewer::autoScroll() {
    const int y = lastMousePoint_.y();
    const int height = viewport()->height();
    const int distance = y < 0 ? y : y - height + 1;
    // Farther from the edge, faster.
    const std::int64_t rows = std::clamp(distance / std::max(1, rowHeight_), -10, 10);
    scrollByRows(rows == 0 ? (distance < 0 ? -1 : 1) : rows);
    const QPoint inside(lastMousePoint_.x(), std::clamp(y, 0, height - 1));
    setSelection(anchor_, static_cast<std::uint64_t>(positionAt(inside)), false, Reveal::Nothing,
                 Tell::IfMoved);
}

void JournalViewer::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && selecting_) {
        selecting_ = false;
        autoScrollTimer_.stop();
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
    copySelection(true);
}

void JournalViewer::wheelEvent(QWheelEvent* event) {
    // Eighths of a degree; a notch of 15 degrees scrolls the desktop's number of lines.
    wheelRemainder_ += event->angleDelta().y();
    const int notches = wheelRemainder_ / 120;
    wheelRemainder_ -= notches * 120;
    if (notches != 0) {
        scrollByRows(-static_cast<std::int64_t>(notches) * QApplication::wheelScrollLines());
    }
    event->accept();
}

}  // namespace viewer
