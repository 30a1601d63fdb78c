#pragma once

#include <QAbstractScrollArea>
#include <QTextCharFormat>
#include <QTextLayout>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "journal/JournalText.h"
#include "journal/MemoryBudget.h"
#include "viewer/WrappedRows.h"

class QPainter;

namespace viewer {

// The read-only, word-wrapped viewer of a journal's text.
//
// It keeps the one 8-bit buffer and its line index, and lays out only the lines on and near
// the screen (WrappedRows), so a journal of gigabytes opens as fast as a small one.
//
// Positions are 0-based bytes of that text, each CR LF counting as two, so that search and
// selection agree with the bytes that are saved.
class JournalViewer : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr std::size_t kPieceBytes = WrappedRows::kPieceBytes;

    explicit JournalViewer(QWidget* parent = nullptr);
    ~JournalViewer() override;

    void clear();
    // Takes the text over; nothing is copied and nothing can fail.
    void setText(journal::JournalText text) noexcept;
    // The text shown with more after it, as its journal grows. The caret, the selection and
    // the rows on screen stay where they are; a caret at the very end stays at the end, and the
    // end stays in sight, as the text comes.
    void setGrownText(journal::JournalText text) noexcept;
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

    // Tints every occurrence of `term` (Windows-1251, letter case ignored as search ignores
    // it) in the rows on screen, lighter than the selection; an empty term tints nothing.
    void setMatchTerm(std::string term);
    const std::string& matchTerm() const { return matchTerm_; }

    // Where a copy learns how much memory there is for its text; none (the default) knows no
    // figures and makes any copy. Each copy keeps the one given when it was made.
    void setMemoryFigures(std::function<journal::MemoryFigures()> readFigures);

    // For the viewer's other readers (the clipboard, accessibility tools): a reader of `store`
    // found its text gone. Sends textLost after the current call, if the viewer still shows
    // that text then.
    void reportTextLost(std::shared_ptr<const journal::TextStore> store);
    // A paste found no memory for the selection: sends copyTooBig after the current call.
    void reportCopyTooBig();
    // A paste bigger than pasteProgressBytes() is being made, `done` of it from 0 to 1: sends
    // pasteProgress now, and pasteEnded once it has ended.
    void reportPasteProgress(double done);
    void reportPasteEnded();

    // A paste of a selection of more bytes than this tells its progress while it is made.
    static constexpr std::size_t kPasteProgressBytes = std::size_t{64} << 20;
    std::size_t pasteProgressBytes() const { return pasteProgressBytes_; }
    // For tests, which show the progress of small pastes.
    void setPasteProgressBytes(std::size_t bytes) { pasteProgressBytes_ = bytes; }

signals:
    // The text could not be read again: the journal it is decoded from no longer holds what
    // was shown. Sent once per text by the viewer's own reads, after the read that found it
    // has returned; other readers may send it again.
    void textLost();
    // A program asked for a copied selection that is too big to make with the memory there
    // is, and was given nothing. Sent at most once per copy.
    void copyTooBig();
    // A program asked for a big copied selection, which is being made, `done` of it from 0 to
    // 1, while the window goes on painting; told again as it goes, then pasteEnded.
    void pasteProgress(double done);
    void pasteEnded();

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
    using Piece = WrappedRows::Piece;
    using Row = WrappedRows::Row;

    // Rows on screen.
    // How many rows `row` lies below the top row, if it is among the full rows on screen
    // (or among the first `rows`).
    std::optional<int> screenRowOf(Row row) const;
    std::optional<int> screenRowOf(Row row, int rows) const;
    int visibleRows() const;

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
    // What a new selection brings on screen.
    enum class Reveal {
        Nothing,
        // Scrolls as little as shows the caret.
        Caret,
        // Shows the selection's start a third of the way down, and its end if that fits too.
        Selection,
    };
    // Which caret moves accessibility tools hear of. A key or a call is told even when the
    // caret stays where it was; a drag, which moves it on every mouse move, only when it moved.
    enum class Tell { Always, IfMoved };
    // Every change of the caret and the selection goes through here: it sets them, scrolls,
    // repaints, and then tells accessibility tools, once the view is where it will stay.
    void setSelection(std::uint64_t anchor, std::uint64_t caret, bool caretAtRowEnd, Reveal reveal,
                      Tell tell = Tell::Always);
    Row caretRow() const;
    bool insideCrLf(std::uint64_t pos) const;
    void drawCaret(QPainter& painter) const;
    // The matches of the term met in [start, end), those that straddle its ends included, as
    // ranges of that stretch.
    void addMatches(std::uint64_t start, std::uint64_t end, const QTextCharFormat& format,
                    QList<QTextLayout::FormatRange>& ranges) const;
    std::uint64_t nextCharacter(std::uint64_t pos) const;
    std::uint64_t previousCharacter(std::uint64_t pos) const;
    // Where Ctrl+Right and Ctrl+Left go: the start of the next word, or of the word at or
    // before `pos`; a move reads at most kWordMoveReach bytes and stops there.
    std::uint64_t nextWord(std::uint64_t pos) const;
    std::uint64_t previousWord(std::uint64_t pos) const;
    std::uint64_t verticalMove(Row from, std::uint64_t pos, std::int64_t rows) const;
    // Where End takes the caret: the end of its wrapped row.
    CaretPlace endOfRow(Row row) const;
    void selectWordAt(std::uint64_t pos);
    void copySelection(bool toPrimarySelection);
    void autoScroll();

    void relayout();
    // Lays the text out again with the row holding `topPos` on top.
    void relayoutAt(std::uint64_t topPos);
    // Puts the row holding `topPos` on top, as far as the text reaches below it.
    void showAt(std::uint64_t topPos);
    int textWidth() const;

    std::function<journal::MemoryFigures()> readMemoryFigures_;
    std::size_t pasteProgressBytes_ = kPasteProgressBytes;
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
    std::string matchTerm_;

    // Lays out the text at the viewport's width in the widget's font, which it is told of only
    // in relayout(), so that a piece laid out again after it was dropped has the rows it had.
    WrappedRows rows_{text_, reader_};
};

}  // namespace viewer
