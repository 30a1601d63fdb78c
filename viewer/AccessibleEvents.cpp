#include "viewer/AccessibleEvents.h"

#include <QAccessible>
#include <QWidget>
#include <optional>

#include "viewer/AccessibleOffsets.h"

namespace viewer {

namespace {

// Texts up to this many bytes travel whole in the events for a new text; bigger ones are only
// said to have changed.
constexpr std::size_t kEventTextLimit = 1 << 20;

// Whether any tool listens. The platform tells it on its own; a tool in this process (a test)
// turns accessibility on through QAccessible::setActive, which only tells observers.
class ListeningWatch : public QAccessible::ActivationObserver {
public:
    void accessibilityActiveChanged(bool active) override { active_ = active; }
    bool listening() const { return active_ || QAccessible::isActive(); }

private:
    bool active_ = false;
};

ListeningWatch& Listening() {
    static ListeningWatch watch;
    return watch;
}

// Watching from the start, since accessibility may be turned on before any viewer exists.
struct WatchFromTheStart {
    WatchFromTheStart() { QAccessible::installActivationObserver(&Listening()); }
} const watchFromTheStart;

void Send(QAccessibleEvent& event) {
    if (QAccessible::isActive()) {
        QAccessible::updateAccessibility(&event);
        return;
    }
    // Turned on in this process only (QAccessible::setActive with no platform bridge, as under
    // the offscreen platform), Qt drops every event: it goes to the tool's handler directly.
    const QAccessible::UpdateHandler handler = QAccessible::installUpdateHandler(nullptr);
    QAccessible::installUpdateHandler(handler);
    if (handler != nullptr) {
        handler(&event);
    }
}

// The text as a tool reads it when it is small enough to travel in an event.
std::optional<QString> EventText(const journal::JournalText& text) {
    if (text.size > kEventTextLimit) {
        return std::nullopt;
    }
    journal::TextReader reader(text.store);
    return ToolCharacters(reader.read(0, text.size), 0, text.size);
}

}  // namespace

void TellNameChanged(QWidget* widget) {
    if (!Listening().listening()) {
        return;
    }
    QAccessibleEvent event(widget, QAccessible::NameChanged);
    Send(event);
}

void TellCaretMoved(QWidget* widget, bool selectionChanged) {
    if (!Listening().listening()) {
        return;
    }
    // The widget's own interface counts the offsets the tools are told.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
    QAccessibleTextInterface* text = accessible ? accessible->textInterface() : nullptr;
    if (text == nullptr) {
        return;
    }
    if (selectionChanged) {
        int start = -1;
        int end = -1;
        if (text->selectionCount() == 1) {
            text->selection(0, &start, &end);
        }
        QAccessibleTextSelectionEvent event(widget, start, end);
        event.setCursorPosition(text->cursorPosition());
        Send(event);
    }
    QAccessibleTextCursorEvent event(widget, text->cursorPosition());
    Send(event);
}

void TellTextReplaced(QWidget* widget, const journal::JournalText& old,
                      const journal::JournalText& now) noexcept {
    if (!Listening().listening()) {
        return;
    }
    try {
        const std::optional<QString> removed = EventText(old);
        const std::optional<QString> inserted = EventText(now);
        if (!removed || !inserted) {
            // Too big to send: only that it changed, and the tool asks what it needs.
            QAccessibleValueChangeEvent event(widget, QVariant());
            Send(event);
            return;
        }
        if (!removed->isEmpty()) {
            QAccessibleTextRemoveEvent event(widget, 0, *removed);
            Send(event);
        }
        if (!inserted->isEmpty()) {
            QAccessibleTextInsertEvent event(widget, 0, *inserted);
            Send(event);
        }
    } catch (...) {
        // Out of memory for the event's text: the tools miss one event, the viewer goes on.
    }
}

void TellTextAppended(QWidget* widget, const journal::JournalText& now,
                      std::uint64_t oldSize) noexcept {
    if (!Listening().listening() || now.size <= oldSize) {
        return;
    }
    try {
        if (now.size > kEventTextLimit) {
            QAccessibleValueChangeEvent event(widget, QVariant());
            Send(event);
            return;
        }
        journal::TextReader reader(now.store);
        const std::string_view bytes = reader.read(0, now.size);
        // Counted in the tools' characters: a CR before and an LF appended are one.
        const QString before = ToolCharacters(bytes.substr(0, oldSize), 0, oldSize);
        const QString after = ToolCharacters(bytes, 0, now.size);
        QAccessibleTextInsertEvent event(widget, static_cast<int>(before.size()),
                                         after.mid(before.size()));
        Send(event);
    } catch (...) {
        // As above: one event missed.
    }
}

}  // namespace viewer
