#pragma once

#include <QWidget>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/KeyDownFilter.h"

class QPlainTextEdit;

namespace platform {

// The read-only, word-wrapped viewer of a journal's 8-bit Windows-1251 text.
//
// Positions are 0-based characters of that text, each CR LF counting as two, so that search
// and selection agree with the bytes that are saved.
class JournalViewer : public QWidget {
    Q_OBJECT
public:
    explicit JournalViewer(QWidget* parent = nullptr);

    void clear();
    // Replaces the whole content. Throws std::bad_alloc when the memory cannot be had; the
    // previous content stays when that happens while the shown form is being built, which
    // takes the most memory.
    void setText(std::string text);
    std::int64_t textLength() const { return static_cast<std::int64_t>(text_.size()); }
    // The whole content, as it is saved.
    std::string_view content() const { return text_; }

    // The first occurrence of `term` within [start, start + length), letter case ignored;
    // -1 when there is none.
    std::int64_t findText(const QString& term, std::int64_t start, std::int64_t length) const;

    // Selects `length` characters from `start` and scrolls them into view.
    void select(std::int64_t start, std::int64_t length);
    std::int64_t selectionStart() const;
    std::int64_t selectionLength() const;
    std::string selectedText() const;

    void setKeyDownHandler(KeyDownFilter::Handler handler);
    // The widget that holds the keyboard focus for the viewer.
    QWidget* focusWidget() const;

private:
    // Where a text position sits in the shown document, and back.
    int documentPosition(std::int64_t textPosition) const;
    std::int64_t textPosition(int documentPosition) const;

    QPlainTextEdit* editor_;
    std::string text_;
    // Text positions of the LF of each CR LF: the document shows each pair as one break.
    std::vector<std::int64_t> pairedLineFeeds_;
};

}  // namespace platform
