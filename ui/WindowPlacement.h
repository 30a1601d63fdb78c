#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace ui {

// Where the window opens and the smallest it may be made: the wanted place and size where they
// fit in `available` (the screen's area that windows may use), else moved and shrunk so that
// the whole window, with its frame, is on that screen. At a large scale the screen is small in
// the window's own units, and the bar at the bottom would otherwise open off the screen.
struct WindowPlacement {
    QPoint position;
    QSize clientSize;
};

WindowPlacement PlaceWindow(const QRect& available, QPoint wanted, QSize client, QSize frame);

}  // namespace ui
