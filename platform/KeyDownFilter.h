#pragma once

#include <QObject>
#include <functional>

namespace platform {

struct KeyDown {
    int key = 0;
    Qt::KeyboardModifiers modifiers;
    // Set by a handler to keep the key from the widget.
    bool handled = false;
};

// Hands every key press of a widget to a handler before the widget sees it.
class KeyDownFilter : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void(KeyDown&)>;

    KeyDownFilter(QObject* target, Handler handler);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Handler handler_;
};

}  // namespace platform
