#pragma once

#include <QFont>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "journal/JournalText.h"

class QPaintDevice;
class QTextLayout;

namespace viewer {

// The journal's text wrapped into rows at a width, laid out only where it is asked about.
//
// A line is laid out whole, or, longer than kPieceBytes, in pieces of about that size cut
// after a space, so that a line of megabytes costs no more to lay out than any other. The
// pieces used least recently are dropped first and laid out again when needed.
//
// It reads the text through the reader it is given, and knows nothing of the widget that
// shows it: the width, the font, the row height and the number of rows on screen come in
// through setLayout().
class WrappedRows {
public:
    static constexpr std::size_t kPieceBytes = 4096;

    // A piece of a line that is laid out on its own: the whole line, or for a long line one
    // of its pieces of about kPieceBytes.
    struct Piece {
        std::size_t line = 0;
        std::size_t part = 0;
        auto operator<=>(const Piece&) const = default;
    };
    // One row of the wrapped text: a row of a piece's layout.
    struct Row {
        Piece piece;
        int row = 0;
        auto operator<=>(const Row&) const = default;
    };
    // What the text is laid out with. The device gives the font's metrics, as the screen
    // that shows the text has them.
    struct Layout {
        QFont font;
        int width = 1;
        int rowHeight = 1;
        int visibleRows = 1;
        const QPaintDevice* device = nullptr;
    };

    // Both outlive this; the text may be replaced, as long as dropLayouts() follows.
    WrappedRows(const journal::JournalText& text, journal::TextReader& reader);
    ~WrappedRows();
    WrappedRows(const WrappedRows&) = delete;
    WrappedRows& operator=(const WrappedRows&) = delete;

    // Lays out again, from nothing, with `layout`.
    void setLayout(Layout layout);
    // Forgets every layout and long line's cuts, for a new text.
    void dropLayouts();

    // Pieces.
    std::uint64_t pieceStart(Piece piece) const;
    std::uint64_t pieceEnd(Piece piece) const;
    Piece pieceAt(std::uint64_t pos) const;
    std::size_t partCount(std::size_t line) const;
    bool nextPiece(Piece& piece) const;
    bool previousPiece(Piece& piece) const;
    // Valid until a later call lays out other pieces: the least recently used are dropped.
    QTextLayout& layoutOf(Piece piece) const;
    int rowsOf(Piece piece) const;

    // Rows.
    Row rowAt(std::uint64_t pos) const;
    std::uint64_t rowStart(Row row) const;
    std::uint64_t rowEnd(Row row) const;
    // Moves `row` by `rows`, up when negative; false when the text ends first, with `row` at
    // its first or last row.
    bool stepRows(Row& row, std::int64_t rows) const;
    // Whether the line goes on in the row after `row`: a wrapped row, or a piece's last.
    bool continuesOnNextRow(Row row) const;
    // The offset in `row`'s piece nearest to x, kept inside the row.
    int offsetInRow(Row row, qreal x) const;
    // The top row that shows the text's last row at the bottom of the screen.
    Row lastTop() const;

    // The text of [begin, end) in Unicode, each byte one character.
    QString unicodeOf(std::uint64_t begin, std::uint64_t end) const;

private:
    const std::vector<std::uint64_t>& cutsOf(std::size_t line) const;
    std::size_t layoutCapacity() const;

    const journal::JournalText& text_;
    journal::TextReader& reader_;
    // Changes only in setLayout(), so that a piece laid out again after it was dropped has the
    // rows it had.
    Layout layout_;

    struct CachedLayout {
        std::unique_ptr<QTextLayout> layout;
        std::list<Piece>::iterator use;
    };
    mutable std::map<Piece, CachedLayout> layouts_;
    // Most recently used first.
    mutable std::list<Piece> layoutUse_;
    mutable std::unordered_map<std::size_t, std::vector<std::uint64_t>> longLineCuts_;
    mutable std::optional<Row> lastTop_;
};

}  // namespace viewer
