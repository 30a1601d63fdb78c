#include "platform/KeyDownFilter.h"

#include <QKeyEvent>
#include <utility>

namespace platform {

KeyDownFilter::KeyDownFilter(QObject* target, Handler handler)
    : QObject(target), handler_(std::move(handler)) {
    target->installEventFilter(this);
}

bool KeyDownFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && handler_) {
        auto* keyEvent = static_cast<QKeyEvent*>(event);
        // The keypad flag says where a key sits, not that a modifier is held.
        KeyDown down{keyEvent->key(), keyEvent->modifiers() & ~Qt::KeypadModifier, false};
        handler_(down);
        if (down.handled) {
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace platform
