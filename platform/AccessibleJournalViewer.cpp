/*
 * Gives Qt's accessibility layer a text interface to a JournalViewer. The factory makes an adapter
 * for a viewer; the adapter keeps no text or positions of its own and asks the viewer afresh on
 * each call. Screen offsets and positions in the whole text are converted by subtracting or adding
 * firstVisiblePosition(), so an offset means the same character only until the view scrolls.
 */
#include "platform/AccessibleJournalViewer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <algorithm>

#include "platform/JournalViewer.h"

namespace platform {

namespace {

// What screen readers learn of the viewer: the text on screen, the caret and the selection.
// Offsets count from the first character on screen.
class AccessibleJournalViewer : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit AccessibleJournalViewer(JournalViewer* viewer)
        : QAccessibleWidget(viewer, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) {
            // The cast picks the right base before the pointer becomes void*: with two bases, a
            // plain `this` would point at the other one.
            return static_cast<QAccessibleTextInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.readOnly = true;
        state.multiLine = true;
        state.selectableText = true;
        return state;
    }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Value ? viewer()->visibleText() : QAccessibleWidget::text(t);
    }

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        if (selectionIndex == 0 && selectionCount() == 1) {
            *startOffset = offsetOf(viewer()->selectionStart());
            *endOffset = offsetOf(viewer()->selectionStart() + viewer()->selectionLength());
        }
    }
    int selectionCount() const override {
        const std::int64_t start = viewer()->selectionStart();
        const std::int64_t end = start + viewer()->selectionLength();
        // Half-open ranges: a selection that ends exactly where the screen begins, or starts where
        // it ends, is not on screen and counts as none.
        return end > start && end > viewer()->firstVisiblePosition() &&
                       start < viewer()->endOfVisibleText()
                   ? 1
                   : 0;
    }
    void addSelection(int startOffset, int endOffset) override {
        setSelection(0, startOffset, endOffset);
    }
    void removeSelection(int) override { viewer()->select(viewer()->caretPosition(), 0); }
    void setSelection(int, int startOffset, int endOffset) override {
        const std::int64_t first = viewer()->firstVisiblePosition();
        // select() may scroll, after which offsets count from a new first character.
        viewer()->select(first + startOffset, endOffset - startOffset);
    }
    int cursorPosition() const override { return offsetOf(viewer()->caretPosition()); }
    void setCursorPosition(int position) override {
        viewer()->select(viewer()->firstVisiblePosition() + position, 0);
    }
    QString text(int startOffset, int endOffset) const override {
        return viewer()->visibleText().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override {
        return static_cast<int>(viewer()->endOfVisibleText() - viewer()->firstVisiblePosition());
    }
    QRect characterRect(int offset) const override {
        const QRect rect = viewer()->characterRect(viewer()->firstVisiblePosition() + offset);
        // The viewer answers in viewport coordinates, while accessibility tools work in screen
        // coordinates.
        return rect.translated(viewer()->viewport()->mapToGlobal(QPoint(0, 0)));
    }
    int offsetAtPoint(const QPoint& point) const override {
        return offsetOf(viewer()->positionAt(viewer()->viewport()->mapFromGlobal(point)));
    }
    void scrollToSubstring(int startIndex, int endIndex) override {
        setSelection(0, startIndex, endIndex);
    }
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    JournalViewer* viewer() const { return static_cast<JournalViewer*>(widget()); }
    int offsetOf(std::int64_t pos) const {
        const std::int64_t first = viewer()->firstVisiblePosition();
        // Positions off screen are pinned to its nearest end. With the screen showing 1000 to
        // 1500, position 1700 gives 500 and position 900 gives 0.
        return static_cast<int>(
            std::clamp<std::int64_t>(pos - first, 0, viewer()->endOfVisibleText() - first));
    }
};

QAccessibleInterface* AccessibleFactory(const QString& className, QObject* object) {
    // The type is checked by name and kind before the downcast; a null result leaves the object to
    // Qt's other factories.
    if (className == QLatin1String("platform::JournalViewer") && object->isWidgetType()) {
        return new AccessibleJournalViewer(static_cast<JournalViewer*>(object));
    }
    return nullptr;
}

}  // namespace

void InstallAccessibleJournalViewer() {
    // A local static is initialized once, even with several threads, so repeated calls do not
    // register the factory again.
    static const bool installed = [] {
        QAccessible::installFactory(AccessibleFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace platform
