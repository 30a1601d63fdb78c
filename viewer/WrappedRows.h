#pragma once

#include <QFont>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "journal/JournalText.h"

class QPaintDevice;
class QTextLayout;

namespace viewer {

// The journal's text wrapped into rows at a width, laid out only where it is asked about.
//
// A line is laid out whole, or, longer than kPieceBytes, in pieces of at most that size, so
// that a line of megabytes costs no more to lay out than any other. A piece ends where a row
// of the whole line begins: the next piece starts at the last row of a layout of kPieceBytes
// from this one's start, the row that the end of those bytes may have cut short. So the rows
// are those of the line laid out at once.
//
// Where a piece ends depends on every row before it, so reaching the end of a line of
// megabytes would mean laying out all of it. A long line is therefore first cut into
// stretches of about kStretchBytes, after a space near each multiple of kStretchBytes, which
// the bytes alone decide; each stretch is wrapped as if it were a line of its own. So a row
// ends short of the width only at a stretch's end, once in kStretchBytes, or where kPieceBytes
// all fit in one row (a run of blanks).
//
// The pieces used least recently are dropped first and laid out again when needed.
//
// It reads the text through the reader it is given, and knows nothing of the widget that
// shows it: the width, the font, the row height and the number of rows on screen come in
// through setLayout().
class WrappedRows {
public:
    static constexpr std::size_t kPieceBytes = 4096;
    // Reaching a row far into a long line lays out at most this many bytes before it.
    static constexpr std::size_t kStretchBytes = 256 * kPieceBytes;

    // A piece of a line that is laid out on its own: the whole line, or for a long line one
    // of the pieces of one of its stretches.
    struct Piece {
        std::size_t line = 0;
        std::size_t stretch = 0;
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
    // Forgets every layout and long line's pieces, for a new text.
    void dropLayouts();
    // Keeps what still holds of the text before it grew: the lines before `oldLastLine` are as
    // they were, and so are the pieces of that line that the added bytes do not reach.
    void keepLayoutsOfGrownText(std::size_t oldLastLine, std::uint64_t oldSize);

    // Pieces.
    std::uint64_t pieceStart(Piece piece) const;
    std::uint64_t pieceEnd(Piece piece) const;
    Piece pieceAt(std::uint64_t pos) const;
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
    // The pieces of a stretch found so far, from its start on: each starts where a row of the
    // stretch laid out whole would.
    struct Stretch {
        std::vector<std::uint64_t> starts;
        std::uint64_t end = 0;
        // Whether the last of `starts` is the stretch's last piece.
        bool complete = false;
    };
    bool isLong(std::size_t line) const;
    std::size_t stretchCount(std::size_t line) const;
    std::uint64_t stretchStart(std::size_t line, std::size_t stretch) const;
    Stretch& stretchOf(std::size_t line, std::size_t stretch) const;
    // Finds the stretch's next piece, or that it has no more.
    void findNextPiece(Stretch& stretch) const;
    // Makes the stretch know `part` and whether a piece follows it.
    Stretch& stretchThrough(Piece piece) const;
    bool isLastOfStretch(Piece piece) const;
    Piece lastPieceOf(std::size_t line) const;
    std::unique_ptr<QTextLayout> layOut(std::uint64_t begin, std::uint64_t end) const;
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
    // By line, then by stretch.
    mutable std::map<std::size_t, std::map<std::size_t, Stretch>> stretches_;
    mutable std::optional<Row> lastTop_;
};

}  // namespace viewer
