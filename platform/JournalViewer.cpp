#include "platform/JournalViewer.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>
#include <algorithm>
#include <limits>
#include <optional>

#include "journal/Cp1251.h"
#include "journal/TextSearch.h"

namespace platform {

namespace {

// The document form of the text: Unicode, one character per byte, every line break (CR LF,
// or a lone CR or LF) one paragraph break.
QString ToDocument(std::string_view text, std::vector<std::int64_t>& pairedLineFeeds) {
    QString shown(static_cast<qsizetype>(text.size()), Qt::Uninitialized);
    QChar* out = shown.data();
    qsizetype written = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        if (byte == '\r' || byte == '\n') {
            out[written++] = QLatin1Char('\n');
            if (byte == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
                pairedLineFeeds.push_back(static_cast<std::int64_t>(i));
            }
        } else {
            out[written++] = QChar(journal::Cp1251ToUnicode(byte));
        }
    }
    shown.truncate(written);
    return shown;
}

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

}  // namespace

JournalViewer::JournalViewer(QWidget* parent) : QWidget(parent), editor_(new QPlainTextEdit(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(editor_);

    editor_->setReadOnly(true);
    editor_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    editor_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    editor_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    editor_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    editor_->setUndoRedoEnabled(false);

    // The selection shows only while the viewer has the focus.
    QPalette palette = editor_->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     palette.color(QPalette::Inactive, QPalette::Base));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Inactive, QPalette::Text));
    editor_->setPalette(palette);

    setFocusProxy(editor_);
}

void JournalViewer::clear() {
    editor_->clear();
    text_.clear();
    text_.shrink_to_fit();
    pairedLineFeeds_.clear();
    pairedLineFeeds_.shrink_to_fit();
}

void JournalViewer::setText(std::string text) {
    std::vector<std::int64_t> pairedLineFeeds;
    const QString document = ToDocument(text, pairedLineFeeds);
    editor_->setPlainText(document);
    text_ = std::move(text);
    pairedLineFeeds_ = std::move(pairedLineFeeds);
}

std::int64_t JournalViewer::findText(const QString& term, std::int64_t start,
                                     std::int64_t length) const {
    const std::optional<std::string> bytes = ToCp1251(term);
    if (!bytes || start < 0 || length < 0 || start >= textLength()) {
        return -1;
    }
    const std::int64_t end = std::min(textLength(), start + std::min(length, textLength()));
    const std::string_view range(text_.data(), static_cast<std::size_t>(end));
    return journal::FindIgnoringCase(range, *bytes, static_cast<std::size_t>(start));
}

int JournalViewer::documentPosition(std::int64_t textPosition) const {
    const auto before =
        std::lower_bound(pairedLineFeeds_.begin(), pairedLineFeeds_.end(), textPosition) -
        pairedLineFeeds_.begin();
    return static_cast<int>(textPosition - before);
}

std::int64_t JournalViewer::textPosition(int documentPosition) const {
    // The text position p with p - (paired LFs before p) == documentPosition, taking the
    // later one when a CR LF makes two positions map to one.
    std::int64_t low = documentPosition;
    std::int64_t high = std::min<std::int64_t>(
        textLength(), documentPosition + static_cast<std::int64_t>(pairedLineFeeds_.size()));
    while (low < high) {
        const std::int64_t middle = low + (high - low + 1) / 2;
        if (this->documentPosition(middle) <= documentPosition) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return low;
}

void JournalViewer::select(std::int64_t start, std::int64_t length) {
    QTextCursor cursor(editor_->document());
    cursor.setPosition(documentPosition(start));
    cursor.setPosition(documentPosition(start + length), QTextCursor::KeepAnchor);
    editor_->setTextCursor(cursor);
    editor_->ensureCursorVisible();
}

std::int64_t JournalViewer::selectionStart() const {
    return textPosition(editor_->textCursor().selectionStart());
}

std::int64_t JournalViewer::selectionLength() const {
    const QTextCursor cursor = editor_->textCursor();
    return textPosition(cursor.selectionEnd()) - textPosition(cursor.selectionStart());
}

std::string JournalViewer::selectedText() const {
    return text_.substr(static_cast<std::size_t>(selectionStart()),
                        static_cast<std::size_t>(selectionLength()));
}

void JournalViewer::setKeyDownHandler(KeyDownFilter::Handler handler) {
    new KeyDownFilter(editor_, std::move(handler));
}

QWidget* JournalViewer::focusWidget() const {
    return editor_;
}

}  // namespace platform
