#include "viewer/WrappedRows.h"

#include <QTextLayout>
#include <algorithm>
#include <string_view>
#include <utility>

#include "journal/Cp1251.h"

namespace viewer {

namespace {

// A long line is cut after a space found this close to the end of a piece, so that words stay
// whole; a line with none there is cut hard.
constexpr std::size_t kWordCutReach = 512;
// Keeps the laid-out pieces of a few screens; the least recently used are dropped and laid out
// again if needed.
constexpr std::size_t kMinLayouts = 256;

}  // namespace

WrappedRows::WrappedRows(const journal::JournalText& text, journal::TextReader& reader)
    : text_(text), reader_(reader) {}

WrappedRows::~WrappedRows() = default;

void WrappedRows::setLayout(Layout layout) {
    layout_ = std::move(layout);
    dropLayouts();
}

const std::vector<std::uint64_t>& WrappedRows::cutsOf(std::size_t line) const {
    auto it = longLineCuts_.find(line);
    if (it != longLineCuts_.end()) {
        return it->second;
    }
    const std::uint64_t end = journal::LineEnd(text_, reader_, line);
    std::vector<std::uint64_t> cuts{text_.lines().lineStart(line)};
    while (end - cuts.back() > kPieceBytes) {
        const std::uint64_t hard = cuts.back() + kPieceBytes;
        std::uint64_t cut = hard;
        const std::string_view reach = reader_.read(hard - kWordCutReach, hard);
        const std::size_t space = reach.rfind(' ');
        if (space != std::string_view::npos) {
            cut = hard - kWordCutReach + space + 1;
        }
        cuts.push_back(cut);
    }
    return longLineCuts_.emplace(line, std::move(cuts)).first->second;
}

std::size_t WrappedRows::partCount(std::size_t line) const {
    const std::uint64_t length =
        journal::LineEnd(text_, reader_, line) - text_.lines().lineStart(line);
    return length <= kPieceBytes ? 1 : cutsOf(line).size();
}

std::uint64_t WrappedRows::pieceStart(Piece piece) const {
    return piece.part == 0 ? text_.lines().lineStart(piece.line) : cutsOf(piece.line)[piece.part];
}

std::uint64_t WrappedRows::pieceEnd(Piece piece) const {
    if (piece.part + 1 < partCount(piece.line)) {
        return cutsOf(piece.line)[piece.part + 1];
    }
    return journal::LineEnd(text_, reader_, piece.line);
}

WrappedRows::Piece WrappedRows::pieceAt(std::uint64_t pos) const {
    pos = std::min<std::uint64_t>(pos, text_.size);
    Piece piece{text_.lines().lineOf(pos), 0};
    if (partCount(piece.line) > 1) {
        const std::vector<std::uint64_t>& cuts = cutsOf(piece.line);
        piece.part = static_cast<std::size_t>(std::upper_bound(cuts.begin(), cuts.end(), pos) -
                                              cuts.begin()) -
                     1;
    }
    return piece;
}

bool WrappedRows::nextPiece(Piece& piece) const {
    if (piece.part + 1 < partCount(piece.line)) {
        ++piece.part;
        return true;
    }
    if (piece.line + 1 < text_.lines().lineCount()) {
        piece = Piece{piece.line + 1, 0};
        return true;
    }
    return false;
}

bool WrappedRows::previousPiece(Piece& piece) const {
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

QTextLayout& WrappedRows::layoutOf(Piece piece) const {
    auto it = layouts_.find(piece);
    if (it != layouts_.end()) {
        layoutUse_.splice(layoutUse_.begin(), layoutUse_, it->second.use);
        return *it->second.layout;
    }
    while (!layoutUse_.empty() && layouts_.size() >= layoutCapacity()) {
        layouts_.erase(layoutUse_.back());
        layoutUse_.pop_back();
    }
    auto layout = std::make_unique<QTextLayout>(unicodeOf(pieceStart(piece), pieceEnd(piece)),
                                                layout_.font, layout_.device);
    QTextOption option;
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
        line.setLineWidth(width);
        line.setPosition(QPointF(0, row * layout_.rowHeight));
    }
    layout->endLayout();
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
    longLineCuts_.clear();
    lastTop_.reset();
}

int WrappedRows::rowsOf(Piece piece) const {
    return std::max(1, layoutOf(piece).lineCount());
}

WrappedRows::Row WrappedRows::rowAt(std::uint64_t pos) const {
    const Piece piece = pieceAt(pos);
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
        Piece last{text_.lines().lineCount() - 1, 0};
        last.part = partCount(last.line) - 1;
        Row row{last, rowsOf(last) - 1};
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
    return continuesOnNextRow(row) && offset >= rowEnd && rowEnd > line.textStart() ? rowEnd - 1
                                                                                    : offset;
}

bool WrappedRows::continuesOnNextRow(Row row) const {
    return row.row + 1 < rowsOf(row.piece) || row.piece.part + 1 < partCount(row.piece.line);
}

QString WrappedRows::unicodeOf(std::uint64_t begin, std::uint64_t end) const {
    QString text(static_cast<qsizetype>(end - begin), Qt::Uninitialized);
    QChar* out = text.data();
    for (const char byte : reader_.read(begin, end)) {
        *out++ = QChar(journal::Cp1251ToUnicode(static_cast<std::uint8_t>(byte)));
    }
    return text;
}

}  // namespace viewer
