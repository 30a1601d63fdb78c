#pragma once

#include <QAbstractScrollArea>
#include <QFont>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "journal/JournalText.h"
#include "journal/MemoryBudget.h"

class QPainter;
class QTextLayout;

namespace viewer {

// The read-only, word-wrapped viewer of a journal's text.
//
// It keeps the one 8-bit buffer and its line index, and lays out only the lines on and near
// the screen, so a journal of gigabytes opens as fast as a small one. A line longer than
// kPieceBytes is laid out in pieces of about that size, so that a line of megabytes costs no
// more to show than any other.
//
// Positions are 0-based bytes of that text, each CR LF counting as two, so that search and
// selection agree with the bytes that are saved.
class JournalViewer : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr std::size_t kPieceBytes = 4096;

    explicit JournalViewer(QWidget* parent = nullptr);
    ~JournalViewer() override;

    void clear();
    // Takes the text over; nothing is copied and nothing can fail.
    void setText(journal::JournalText text) noexcept;
    // Indexes `text` and shows it. Throws std::bad_alloc, with the previous text kept, when
    // the index does not fit.
    void setText(std::string text);
    std::int64_t textLength() const { return static_cast<std::int64_t>(text_.size); }
    // The whole content, as it is saved: for tests, and small texts.
    std::string content() const { return journal::WholeText(text_); }
    // The text with its line index, for accessibility tools to count over.
    const journal::JournalText& journalText() const { return text_; }

    // Selects `length` characters from `start`, puts the caret at their end and scrolls them
    // into view.
    void select(std::int64_t start, std::int64_t length);
    std::int64_t selectionStart() const;
    std::int64_t selectionLength() const;
    std::string selectedText() const;
    std::int64_t caretPosition() const { return static_cast<std::int64_t>(caret_); }

    // The text on screen: [first, end) positions of the rows shown.
    std::int64_t firstVisiblePosition() const;
    std::int64_t endOfVisibleText() const;
    // The text of the rows shown, in Unicode, line breaks as they are.
    QString visibleText() const;
    // The rectangle of the character at `pos` in viewport coordinates; empty when off screen.
    QRect characterRect(std::int64_t pos) const;
    // The position under a viewport point.
    std::int64_t positionAt(QPoint point) const;
    // [start, end) of the wrapped row holding `pos`, laid out wherever it is; the end is the
    // next row's start, or the line's break.
    std::pair<std::int64_t, std::int64_t> rowAround(std::int64_t pos) const;

    // Where a copy learns how much memory there is for its text; none (the default) knows no
    // figures and makes any copy. Each copy keeps the one given when it was made.
    void setMemoryFigures(std::function<journal::MemoryFigures()> readFigures);

    // For the viewer's other readers (the clipboard, accessibility tools): a reader of `store`
    // found its text gone. Sends textLost after the current call, if the viewer still shows
    // that text then.
    void reportTextLost(std::shared_ptr<const journal::TextStore> store);
    // A paste found no memory for the selection: sends copyTooBig after the current call.
    void reportCopyTooBig();

signals:
    // The text could not be read again: the journal it is decoded from no longer holds what
    // was shown. Sent once per text by the viewer's own reads, after the read that found it
    // has returned; other readers may send it again.
    void textLost();
    // A program asked for a copied selection that is too big to make with the memory there
    // is, and was given nothing. Sent at most once per copy.
    void copyTooBig();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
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

    // Pieces.
    const std::vector<std::uint64_t>& cutsOf(std::size_t line) const;
    std::size_t partCount(std::size_t line) const;
    std::uint64_t pieceStart(Piece piece) const;
    std::uint64_t pieceEnd(Piece piece) const;
    Piece pieceAt(std::uint64_t pos) const;
    bool nextPiece(Piece& piece) const;
    bool previousPiece(Piece& piece) const;
    QTextLayout& layoutOf(Piece piece) const;
    int rowsOf(Piece piece) const;

    // Rows.
    Row rowAt(std::uint64_t pos) const;
    std::uint64_t rowStart(Row row) const;
    std::uint64_t rowEnd(Row row) const;
    bool stepRows(Row& row, std::int64_t rows) const;
    // How many rows `row` lies below the top row, if it is among the full rows on screen
    // (or among the first `rows`).
    std::optional<int> screenRowOf(Row row) const;
    std::optional<int> screenRowOf(Row row, int rows) const;
    // Whether the line goes on in the row after `row`: a wrapped row, or a piece's last.
    bool continuesOnNextRow(Row row) const;
    // The offset in `row`'s piece nearest to x, kept inside the row.
    int offsetInRow(Row row, qreal x) const;
    int visibleRows() const;
    Row lastTop() const;

    // Scrolling.
    void scrollToRow(Row top);
    void scrollByRows(std::int64_t rows);
    enum class Placement {
        // Scrolls as little as brings the row on screen, as for the caret.
        JustEnough,
        // A row off screen comes a third of the way down, as for a match.
        WithContext,
    };
    void ensureVisible(Row row, Placement placement);
    void syncScrollBar();
    void onScrollBarAction(int action);
    void onScrollBarValue(int value);
    int scrollValueOf(std::uint64_t pos) const;

    // The caret and the selection.
    // Where a key puts the caret: a position, and whether it stands at the end of the row
    // before it rather than at the start of the row it begins.
    struct CaretPlace {
        CaretPlace(std::uint64_t position, bool rowEnd = false)  // NOLINT: a bare position
            : pos(position), atRowEnd(rowEnd) {}
        std::uint64_t pos;
        bool atRowEnd;
    };
    void moveCaret(std::uint64_t pos, bool extend, bool atRowEnd = false);
    // Tells accessibility tools that the caret moved from `oldCaret`, and the selection too
    // when it differs from the one of `oldAnchor`..`oldCaret`.
    void announceCaret(std::uint64_t oldAnchor, std::uint64_t oldCaret) const;
    Row caretRow() const;
    bool insideCrLf(std::uint64_t pos) const;
    void drawCaret(QPainter& painter) const;
    std::uint64_t nextCharacter(std::uint64_t pos) const;
    std::uint64_t previousCharacter(std::uint64_t pos) const;
    std::uint64_t verticalMove(Row from, std::uint64_t pos, std::int64_t rows) const;
    // Where End takes the caret: the end of its wrapped row.
    CaretPlace endOfRow(Row row) const;
    void selectWordAt(std::uint64_t pos);
    void copySelection(bool toPrimarySelection);
    void autoScroll();

    void relayout();
    void dropLayouts();
    std::size_t layoutCapacity() const;
    int textWidth() const;
    QString unicodeOf(std::uint64_t begin, std::uint64_t end) const;

    std::function<journal::MemoryFigures()> readMemoryFigures_;
    journal::JournalText text_;
    // Reads text_ for the window's thread, keeping the blocks around the screen.
    mutable journal::TextReader reader_;
    std::uint64_t anchor_ = 0;
    std::uint64_t caret_ = 0;
    bool caretAtRowEnd_ = false;
    Row top_;
    bool selecting_ = false;
    QPoint lastMousePoint_;
    QTimer autoScrollTimer_;
    int wheelRemainder_ = 0;
    int scrollShift_ = 0;
    bool syncingScrollBar_ = false;
    int rowHeight_ = 1;

    // Laid out lazily at layoutWidth_ in layoutFont_, which change only in relayout(), so
    // that a piece laid out again after it was dropped has the rows it had. The pieces used
    // least recently are dropped first; every change of width, font or text drops them all.
    struct CachedLayout {
        std::unique_ptr<QTextLayout> layout;
        std::list<Piece>::iterator use;
    };
    mutable std::map<Piece, CachedLayout> layouts_;
    // Most recently used first.
    mutable std::list<Piece> layoutUse_;
    QFont layoutFont_;
    int layoutWidth_ = 1;
    mutable std::unordered_map<std::size_t, std::vector<std::uint64_t>> longLineCuts_;
    mutable std::optional<Row> lastTop_;
};

}  // namespace viewer
