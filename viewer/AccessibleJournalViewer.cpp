/*
 * Answers accessibility tools' questions about the viewer's text, caret and selection through Qt's
 * text interface. Tools speak in character offsets, the viewer in positions: AccessibleOffsets
 * converts between them, reading the widget through ViewerText, so requests are converted on the
 * way in and results on the way out. Qt obtains the adapter from a factory, so
 * InstallAccessibleJournalViewer has to run before a viewer's interface is first asked for;
 * otherwise Qt settles for a generic one.
 */
#include "viewer/AccessibleJournalViewer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <algorithm>
#include <optional>

#include "viewer/AccessibleOffsets.h"
#include "viewer/JournalViewer.h"

namespace viewer {

namespace {

using Span = AccessibleOffsets::Span;

// There is no default label, so a compiler that checks switches can point out a boundary type not
// handled here. NoBoundary leaves the switch and ends as Everything.
TextUnit UnitOf(QAccessible::TextBoundaryType type) {
    switch (type) {
        case QAccessible::CharBoundary:
            return TextUnit::Character;
        case QAccessible::WordBoundary:
            return TextUnit::Word;
        case QAccessible::SentenceBoundary:
            return TextUnit::Sentence;
        case QAccessible::LineBoundary:
            return TextUnit::Line;
        case QAccessible::ParagraphBoundary:
            return TextUnit::Paragraph;
        case QAccessible::NoBoundary:
            break;
    }
    return TextUnit::Everything;
}

// The viewer as the offsets see it.
class ViewerText : public ShownText {
public:
    // The pointer is borrowed, and each call asks the viewer afresh, so a newly shown journal
    // needs no update here.
    explicit ViewerText(const JournalViewer* viewer) : viewer_(viewer) {}
    const journal::JournalText& text() const override { return viewer_->journalText(); }
    std::int64_t firstVisiblePosition() const override { return viewer_->firstVisiblePosition(); }
    std::int64_t endOfVisibleText() const override { return viewer_->endOfVisibleText(); }
    std::pair<std::int64_t, std::int64_t> rowAround(std::int64_t pos) const override {
        return viewer_->rowAround(pos);
    }

private:
    const JournalViewer* viewer_;
};

// What screen readers learn of the viewer: its text, the caret and the selection, in the
// offsets AccessibleOffsets counts.
class AccessibleJournalViewer : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit AccessibleJournalViewer(JournalViewer* viewer)
        : QAccessibleWidget(viewer, QAccessible::EditableText), shown_(viewer), offsets_(shown_) {
        // The window hears of a lost text from here as from the viewer's own reads.
        offsets_.onTextLost([this](std::shared_ptr<const journal::TextStore> store) {
            // Inside the lambda a bare `viewer` would be the constructor's parameter;
            // this->viewer() asks for the widget again and gives null once it is gone.
            if (JournalViewer* viewerShown = this->viewer()) {
                viewerShown->reportTextLost(std::move(store));
            }
        });
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) {
            // The cast is needed because the text interface is a second base at its own address: a
            // plain `this` turned into void* would point callers at the wrong base.
            return static_cast<QAccessibleTextInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        // The role is EditableText, so this flag is what tells tools that the text cannot be
        // changed.
        state.readOnly = true;
        state.multiLine = true;
        state.selectableText = true;
        return state;
    }
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Value) {
            return QAccessibleWidget::text(t);
        }
        return offsets_.value();
    }

    // --- Selection and caret

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        // Both ends are already 0 here, so a wrong index or no selection leaves the range 0 to 0.
        if (selectionIndex != 0) {
            return;
        }
        if (const std::optional<Span> span = shownSelection()) {
            *startOffset = static_cast<int>(span->begin);
            *endOffset = static_cast<int>(span->end);
        }
    }
    int selectionCount() const override { return shownSelection() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override {
        // The viewer has one selection: a new one takes its place.
        setSelection(0, startOffset, endOffset);
    }
    void removeSelection(int selectionIndex) override {
        if (selectionIndex == 0) {
            viewer()->select(viewer()->caretPosition(), 0);
        }
    }
    void setSelection(int selectionIndex, int startOffset, int endOffset) override {
        if (selectionIndex != 0) {
            return;
        }
        // The ends may come in either order: 9 and 4 select the same text as 4 and 9.
        const std::int64_t start = offsets_.positionOf(std::min(startOffset, endOffset));
        const std::int64_t end = offsets_.positionOf(std::max(startOffset, endOffset));
        // The length is taken between positions, not offsets, because a CR LF pair is one
        // character to tools but two bytes. In "ab\r\ncd", offsets 1 to 4 are positions 1 to 5, so
        // the length is 4, not 3.
        viewer()->select(start, end - start);
    }
    int cursorPosition() const override { return offsets_.offsetOf(viewer()->caretPosition()); }
    void setCursorPosition(int position) override {
        viewer()->select(offsets_.positionOf(position), 0);
    }

    // --- Text

    int characterCount() const override { return static_cast<int>(offsets_.count()); }
    QString text(int startOffset, int endOffset) const override {
        return offsets_.text(startOffset, endOffset);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                         int* endOffset) const override {
        return answer(offsets_.unitAt(offset, UnitOf(type)), startOffset, endOffset);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                             int* endOffset) const override {
        return answer(offsets_.unitBefore(offset, UnitOf(type)), startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                            int* endOffset) const override {
        return answer(offsets_.unitAfter(offset, UnitOf(type)), startOffset, endOffset);
    }

    // --- Geometry

    QRect characterRect(int offset) const override {
        const QRect rect = viewer()->characterRect(offsets_.positionOf(offset));
        if (rect.isEmpty()) {
            return {};
        }
        // Tools expect screen coordinates: with the viewport's corner at (100, 200), a character
        // at (5, 10) is reported at (105, 210), its size unchanged.
        return rect.translated(viewer()->viewport()->mapToGlobal(QPoint(0, 0)));
    }
    int offsetAtPoint(const QPoint& point) const override {
        const QPoint inside = viewer()->viewport()->mapFromGlobal(point);
        if (!viewer()->viewport()->rect().contains(inside)) {
            return -1;
        }
        return offsets_.offsetOf(viewer()->positionAt(inside));
    }
    void scrollToSubstring(int startIndex, int endIndex) override {
        // The viewer scrolls to what it selects; there is no other way to bring text on screen.
        setSelection(0, startIndex, endIndex);
    }
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        // One font and colour throughout: the whole text is one run.
        const int count = characterCount();
        // Both -1 and the count itself are accepted: with 10 characters, -1 and 10 give the run 0
        // to 10, while -2 and 11 give -1 for both ends.
        if (offset < -1 || offset > count) {
            *startOffset = *endOffset = -1;
            return {};
        }
        *startOffset = 0;
        *endOffset = count;
        return {};
    }

private:
    JournalViewer* viewer() const { return static_cast<JournalViewer*>(widget()); }

    // selectionCount() and selection() both rely on this, so they agree on whether there is a
    // selection.
    std::optional<Span> shownSelection() const {
        return offsets_.selection(viewer()->selectionStart(), viewer()->selectionLength());
    }

    // Shared by the three text-at-offset methods: no unit found means an empty string with both
    // ends -1.
    QString answer(std::optional<Span> span, int* startOffset, int* endOffset) const {
        if (!span) {
            *startOffset = *endOffset = -1;
            return {};
        }
        *startOffset = static_cast<int>(span->begin);
        *endOffset = static_cast<int>(span->end);
        return offsets_.textOf(*span);
    }

    // Must stay declared before offsets_, which is constructed from it, since members are
    // initialised in declaration order.
    ViewerText shown_;
    AccessibleOffsets offsets_;
};

QAccessibleInterface* AccessibleFactory(const QString& className, QObject* object) {
    // The name must match the meta-object's, namespace included; after a rename the factory would
    // silently stop matching.
    if (className == QLatin1String("viewer::JournalViewer") && object->isWidgetType()) {
        return new AccessibleJournalViewer(static_cast<JournalViewer*>(object));
    }
    // Null lets Qt go on looking for another interface for the object.
    return nullptr;
}

}  // namespace

void InstallAccessibleJournalViewer() {
    // The static's initialiser runs on the first call only, so repeated calls are harmless.
    static const bool installed = [] {
        QAccessible::installFactory(AccessibleFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace viewer
