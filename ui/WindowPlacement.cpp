#include "ui/WindowPlacement.h"

#include <algorithm>

namespace ui {

WindowPlacement PlaceWindow(const QRect& available, QPoint wanted, QSize client, QSize frame) {
    const QSize fitting = client.boundedTo((available.size() - frame).expandedTo(QSize(1, 1)));
    const QSize outer = fitting + frame;
    // Kept where wanted when it fits; else as near to it as the screen allows.
    const auto along = [](int want, int low, int room, int length) {
        return std::clamp(want, low, std::max(low, low + room - length));
    };
    return WindowPlacement{
        QPoint(along(wanted.x(), available.left(), available.width(), outer.width()),
               along(wanted.y(), available.top(), available.height(), outer.height())),
        fitting};
}

}  // namespace ui
