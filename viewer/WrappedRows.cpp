/*
 * Turns byte positions of the text into wrapped rows and back, wrapping only what a question
 * touches. A position leads to a line, and in a long line on to a stretch and a part; the bounds
 * of that piece give the bytes for one QTextLayout, whose offsets are added to the piece's start.
 * The const queries fill shared caches as they go: piece starts by line and stretch, layouts in a
 * map paired with a list of their use, and the last top row. Rows mean something only once
 * setLayout() has given the font and width, and a change of text must be followed by dropping or
 * trimming the caches.
 */
#include "viewer/WrappedRows.h"

#include <QTextLayout>
#include <algorithm>
#include <string_view>
#include <utility>

#include "journal/Cp1251.h"

namespace viewer {

namespace {

// A long line's stretch begins after a space found this close before its multiple of
// kStretchBytes, so that words stay whole; a line with none there is cut hard.
constexpr std::size_t kWordCutReach = 512;
// Keeps the laid-out pieces of a few screens; the least recently used are dropped and laid out
// again if needed.
constexpr std::size_t kMinLayouts = 256;

}  // namespace

WrappedRows::WrappedRows(const journal::JournalText& text, journal::TextReader& reader)
    : text_(text), reader_(reader) {}

// Defined here, where QTextLayout is complete: the header only declares it, and the unique_ptr in
// the cache needs the full type to delete it.
WrappedRows::~WrappedRows() = default;

void WrappedRows::setLayout(Layout layout) {
    layout_ = std::move(layout);
    // Row breaks, piece starts and the last top row all follow from the font, the width or the
    // rows on screen, so none of them may outlive the old layout.
    dropLayouts();
}

bool WrappedRows::isLong(std::size_t line) const {
    // A line of exactly 4096 bytes is still laid out whole; one of 4097 goes through stretches.
    return journal::LineEnd(text_, reader_, line) - text_.lines().lineStart(line) > kPieceBytes;
}

std::size_t WrappedRows::stretchCount(std::size_t line) const {
    const std::uint64_t length =
        journal::LineEnd(text_, reader_, line) - text_.lines().lineStart(line);
    // Rounds up: 1048576 bytes make one stretch and 1048577 make two. An empty line counts as one,
    // so that subtracting 1 for the last stretch cannot wrap below zero.
    return length == 0 ? 1 : static_cast<std::size_t>((length - 1) / kStretchBytes) + 1;
}

std::uint64_t WrappedRows::stretchStart(std::size_t line, std::size_t stretch) const {
    const std::uint64_t start = text_.lines().lineStart(line);
    if (stretch == 0) {
        return start;
    }
    // From the bytes alone, so that a stretch far into the line is found without the ones
    // before it.
    const std::uint64_t hard = start + stretch * std::uint64_t{kStretchBytes};
    const std::string_view reach = reader_.read(hard - kWordCutReach, hard);
    const std::size_t space = reach.rfind(' ');
    // The space stays with the stretch before. Found at index 500 of the 512 bytes read, it gives
    // hard - 11; at index 511 it gives hard itself.
    return space == std::string_view::npos ? hard : hard - kWordCutReach + space + 1;
}

// The reference stays good while other stretches are added, since map nodes do not move;
// dropLayouts() and keepLayoutsOfGrownText() can end it.
WrappedRows::Stretch& WrappedRows::stretchOf(std::size_t line, std::size_t stretch) const {
    std::map<std::size_t, Stretch>& ofLine = stretches_[line];
    auto it = ofLine.find(stretch);
    if (it == ofLine.end()) {
        Stretch made;
        made.starts.push_back(stretchStart(line, stretch));
        made.end = stretch + 1 < stretchCount(line) ? stretchStart(line, stretch + 1)
                                                    : journal::LineEnd(text_, reader_, line);
        it = ofLine.emplace(stretch, std::move(made)).first;
    }
    return it->second;
}

// Each call either completes the stretch or adds a start 1 to kPieceBytes bytes further on, so the
// loops that call it until `complete` come to an end. The probe is not put in the layout cache, so
// finding pieces drops no layout a caller still holds.
void WrappedRows::findNextPiece(Stretch& stretch) const {
    const std::uint64_t start = stretch.starts.back();
    if (stretch.end - start <= kPieceBytes) {
        stretch.complete = true;
        return;
    }
    // The last row of these bytes may be cut short by their end; every row before it is a row
    // of the whole stretch, so the next piece starts with that last row.
    const std::unique_ptr<QTextLayout> probe = layOut(start, start + kPieceBytes);
    const int rows = probe->lineCount();
    const int lastRowStart = rows > 1 ? probe->lineAt(rows - 1).textStart() : 0;
    // Bytes that all fit in one row (blanks, or a window wider than they are) are cut hard.
    stretch.starts.push_back(start + (lastRowStart > 0 ? static_cast<std::uint64_t>(lastRowStart)
                                                       : std::uint64_t{kPieceBytes}));
}

WrappedRows::Stretch& WrappedRows::stretchThrough(Piece piece) const {
    Stretch& stretch = stretchOf(piece.line, piece.stretch);
    // Part n needs n + 2 starts: its own, and the next one, which is also its end. Fewer are
    // enough once the stretch is complete, as its last piece ends with the stretch.
    while (!stretch.complete && stretch.starts.size() < piece.part + 2) {
        findNextPiece(stretch);
    }
    return stretch;
}

bool WrappedRows::isLastOfStretch(Piece piece) const {
    if (!isLong(piece.line)) {
        return true;
    }
    const Stretch& stretch = stretchThrough(piece);
    return piece.part + 1 >= stretch.starts.size();
}

WrappedRows::Piece WrappedRows::lastPieceOf(std::size_t line) const {
    if (!isLong(line)) {
        return Piece{line, 0, 0};
    }
    const std::size_t last = stretchCount(line) - 1;
    // Only the last stretch is wrapped to its end, so the cost is bounded by one stretch however
    // long the line is.
    Stretch& stretch = stretchOf(line, last);
    while (!stretch.complete) {
        findNextPiece(stretch);
    }
    return Piece{line, last, stretch.starts.size() - 1};
}

std::uint64_t WrappedRows::pieceStart(Piece piece) const {
    if (!isLong(piece.line)) {
        return text_.lines().lineStart(piece.line);
    }
    const Stretch& stretch = stretchThrough(piece);
    // A part past the last one is taken as the last, so a piece numbered too high still gives a
    // position within its stretch.
    return stretch.starts[std::min(piece.part, stretch.starts.size() - 1)];
}

std::uint64_t WrappedRows::pieceEnd(Piece piece) const {
    if (!isLong(piece.line)) {
        return journal::LineEnd(text_, reader_, piece.line);
    }
    const Stretch& stretch = stretchThrough(piece);
    return piece.part + 1 < stretch.starts.size() ? stretch.starts[piece.part + 1] : stretch.end;
}

WrappedRows::Piece WrappedRows::pieceAt(std::uint64_t pos) const {
    pos = std::min<std::uint64_t>(pos, text_.size);
    Piece piece{text_.lines().lineOf(pos), 0, 0};
    if (!isLong(piece.line)) {
        return piece;
    }
    const std::uint64_t start = text_.lines().lineStart(piece.line);
    // The end of a line whose length is an exact multiple of kStretchBytes divides to one stretch
    // too many, hence the cap at the last.
    piece.stretch = std::min(static_cast<std::size_t>((pos - start) / kStretchBytes),
                             stretchCount(piece.line) - 1);
    // A stretch begins at or before its multiple of kStretchBytes.
    if (piece.stretch + 1 < stretchCount(piece.line) &&
        stretchStart(piece.line, piece.stretch + 1) <= pos) {
        ++piece.stretch;
    }
    Stretch& stretch = stretchOf(piece.line, piece.stretch);
    // Goes on until a start lies past `pos` or there are no more. The stretch's first start is at
    // or before `pos`, so upper_bound() gives at least 1, and one less is the last piece starting
    // at or before `pos`.
    while (!stretch.complete && stretch.starts.back() <= pos) {
        findNextPiece(stretch);
    }
    piece.part = static_cast<std::size_t>(
                     std::upper_bound(stretch.starts.begin(), stretch.starts.end(), pos) -
                     stretch.starts.begin()) -
                 1;
    return piece;
}

// Tries the next part, then the next stretch, then the next line; at the end of the text `piece`
// is left as it was.
bool WrappedRows::nextPiece(Piece& piece) const {
    if (!isLastOfStretch(piece)) {
        ++piece.part;
        return true;
    }
    if (isLong(piece.line) && piece.stretch + 1 < stretchCount(piece.line)) {
        piece = Piece{piece.line, piece.stretch + 1, 0};
        return true;
    }
    if (piece.line + 1 < text_.lines().lineCount()) {
        piece = Piece{piece.line + 1, 0, 0};
        return true;
    }
    return false;
}

bool WrappedRows::previousPiece(Piece& piece) const {
    if (piece.part > 0) {
        --piece.part;
        return true;
    }
    if (piece.stretch > 0) {
        Stretch& stretch = stretchOf(piece.line, piece.stretch - 1);
        // The number of the last part is known only once the whole stretch before has been
        // wrapped, so the first step back into a stretch costs more than a step forward.
        while (!stretch.complete) {
            findNextPiece(stretch);
        }
        piece = Piece{piece.line, piece.stretch - 1, stretch.starts.size() - 1};
        return true;
    }
    if (piece.line > 0) {
        piece = lastPieceOf(piece.line - 1);
        return true;
    }
    return false;
}

std::unique_ptr<QTextLayout> WrappedRows::layOut(std::uint64_t begin, std::uint64_t end) const {
    auto layout =
        std::make_unique<QTextLayout>(unicodeOf(begin, end), layout_.font, layout_.device);
    QTextOption option;
    // A word wider than the row is broken inside, so a long run without spaces still wraps at the
    // width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    const auto width = static_cast<qreal>(layout_.width);
    for (int row = 0;; ++row) {
        QTextLine line = layout->createLine();
        if (!line.isValid()) {
            break;
        }
        // The width decides how many characters the row takes, so it must be set before the next
        // createLine(), which carries on from there.
        line.setLineWidth(width);
        line.setPosition(QPointF(0, row * layout_.rowHeight));
    }
    layout->endLayout();
    return layout;
}

QTextLayout& WrappedRows::layoutOf(Piece piece) const {
    auto it = layouts_.find(piece);
    if (it != layouts_.end()) {
        // splice() moves the list node without invalidating iterators, so the stored `use` still
        // points at this piece.
        layoutUse_.splice(layoutUse_.begin(), layoutUse_, it->second.use);
        return *it->second.layout;
    }
    // Map and list hold the same pieces, so the back of the list names the entry to drop. Layouts
    // are dropped before the new one is added, which keeps it from being dropped itself, but a
    // reference from an earlier call may end here.
    while (!layoutUse_.empty() && layouts_.size() >= layoutCapacity()) {
        layouts_.erase(layoutUse_.back());
        layoutUse_.pop_back();
    }
    std::unique_ptr<QTextLayout> layout = layOut(pieceStart(piece), pieceEnd(piece));
    layoutUse_.push_front(piece);
    CachedLayout& cached = layouts_[piece];
    cached.layout = std::move(layout);
    cached.use = layoutUse_.begin();
    return *cached.layout;
}

std::size_t WrappedRows::layoutCapacity() const {
    // Every piece on screen takes a row at least: a screen of tiny rows must fit whole.
    return std::max<std::size_t>(kMinLayouts, 4 * static_cast<std::size_t>(layout_.visibleRows));
}

void WrappedRows::dropLayouts() {
    layouts_.clear();
    layoutUse_.clear();
    stretches_.clear();
    lastTop_.reset();
}

void WrappedRows::keepLayoutsOfGrownText(std::size_t oldLastLine, std::uint64_t oldSize) {
    lastTop_.reset();
    // Pieces sort by line first, so this reaches each cached layout of the old last line and of
    // any line after it. The list entry goes first, while the map still holds its iterator.
    for (auto it = layouts_.lower_bound(Piece{oldLastLine, 0, 0}); it != layouts_.end();) {
        layoutUse_.erase(it->second.use);
        it = layouts_.erase(it);
    }
    stretches_.erase(stretches_.upper_bound(oldLastLine), stretches_.end());
    auto line = stretches_.find(oldLastLine);
    if (line == stretches_.end()) {
        return;
    }
    for (auto& [index, stretch] : line->second) {
        if (stretch.end != oldSize) {
            continue;
        }
        // The stretch that ended with the text now ends further on, at the line's new end or
        // where a stretch after it begins. A piece found by laying out kPieceBytes all before
        // that end is still found so; after the first that is not, the pieces are found anew.
        stretch.end = index + 1 < stretchCount(oldLastLine)
                          ? stretchStart(oldLastLine, index + 1)
                          : journal::LineEnd(text_, reader_, oldLastLine);
        // A start is kept while more than kPieceBytes lie between the one before it and the new
        // end. As it is at most kPieceBytes after that one, no kept start lies past the end.
        std::size_t kept = 1;
        while (kept < stretch.starts.size() &&
               stretch.end - stretch.starts[kept - 1] > kPieceBytes) {
            ++kept;
        }
        stretch.starts.resize(kept);
        stretch.complete = false;
    }
}

int WrappedRows::rowsOf(Piece piece) const {
    // At least one row per piece, so that stepRows() uses up part of its count with each piece it
    // crosses.
    return std::max(1, layoutOf(piece).lineCount());
}

WrappedRows::Row WrappedRows::rowAt(std::uint64_t pos) const {
    const Piece piece = pieceAt(pos);
    // A position beyond the piece's end, as within a line break, is counted as that end and so
    // falls in the last row. At the exact start of a row, the search from the bottom picks that
    // row, not the one above.
    const std::uint64_t offset = std::min(pos, pieceEnd(piece)) - pieceStart(piece);
    const QTextLayout& layout = layoutOf(piece);
    int row = 0;
    for (int i = layout.lineCount() - 1; i >= 0; --i) {
        if (static_cast<std::uint64_t>(layout.lineAt(i).textStart()) <= offset) {
            row = i;
            break;
        }
    }
    return Row{piece, row};
}

std::uint64_t WrappedRows::rowStart(Row row) const {
    const QTextLayout& layout = layoutOf(row.piece);
    // pieceStart() may find new pieces but leaves the layout cache alone, so `layout` is still
    // valid after it.
    const std::uint64_t start = pieceStart(row.piece);
    return row.row < layout.lineCount()
               ? start + static_cast<std::uint64_t>(layout.lineAt(row.row).textStart())
               : start;
}

std::uint64_t WrappedRows::rowEnd(Row row) const {
    const QTextLayout& layout = layoutOf(row.piece);
    if (row.row + 1 < layout.lineCount()) {
        return pieceStart(row.piece) +
               static_cast<std::uint64_t>(layout.lineAt(row.row + 1).textStart());
    }
    return pieceEnd(row.piece);
}

// From row 1 of a 3-row piece, 3 down: one row is below, so crossing takes 2 and 1 is left from
// row 0 of the next piece. 3 up: crossing takes 2, and 1 is left from the last row of the piece
// before.
bool WrappedRows::stepRows(Row& row, std::int64_t rows) const {
    while (rows > 0) {
        const int below = rowsOf(row.piece) - 1 - row.row;
        if (below >= rows) {
            row.row += static_cast<int>(rows);
            return true;
        }
        Piece next = row.piece;
        if (!nextPiece(next)) {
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
        rows += row.row + 1;
        row = Row{previous, rowsOf(previous) - 1};
    }
    return true;
}

WrappedRows::Row WrappedRows::lastTop() const {
    if (!lastTop_) {
        const Piece last = lastPieceOf(text_.lines().lineCount() - 1);
        Row row{last, rowsOf(last) - 1};
        // With 30 rows on screen it goes 29 up. In a shorter text stepRows() stops at the first
        // row, which is then the top.
        stepRows(row, -(layout_.visibleRows - 1));
        lastTop_ = row;
    }
    return *lastTop_;
}

int WrappedRows::offsetInRow(Row row, qreal x) const {
    const QTextLine line = layoutOf(row.piece).lineAt(row.row);
    const int offset = line.xToCursor(x);
    // Past the end of a row that the line goes on after, the position would be the next
    // row's: stop before the row's last character instead.
    const int rowEnd = line.textStart() + line.textLength();
    // In a row of 80 characters starting at 80, offset 160 becomes 159. An empty row is left
    // alone, as one less would fall before its start.
    return continuesOnNextRow(row) && offset >= rowEnd && rowEnd > line.textStart() ? rowEnd - 1
                                                                                    : offset;
}

bool WrappedRows::continuesOnNextRow(Row row) const {
    // Three ways to go on: another row in the piece, another piece in the stretch, or another
    // stretch in the line.
    return row.row + 1 < rowsOf(row.piece) || !isLastOfStretch(row.piece) ||
           (isLong(row.piece.line) && row.piece.stretch + 1 < stretchCount(row.piece.line));
}

QString WrappedRows::unicodeOf(std::uint64_t begin, std::uint64_t end) const {
    // One QChar per byte is what lets textStart() be added to a byte position elsewhere in the
    // class; an encoding of varying length would break each of those sums.
    QString text(static_cast<qsizetype>(end - begin), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char byte : reader_.read(begin, end)) {
        *out++ = QChar(journal::Cp1251ToUnicode(static_cast<std::uint8_t>(byte)));
    }
    return text;
}

}  // namespace viewer
