#pragma once

#include <QImage>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

// What the viewer puts on screen, read back from its pixels, so that these checks hold whatever
// draws the text.

// The pixels of `image` in the active selection colour of `widget`.
inline int HighlightedPixelsIn(const QImage& image, const QWidget& widget) {
    const QRgb highlight = widget.palette().color(QPalette::Active, QPalette::Highlight).rgb();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += image.pixel(x, y) == highlight ? 1 : 0;
        }
    }
    return count;
}

// The pixels painted in the active selection colour, the viewer painted afresh.
inline int HighlightedPixels(QWidget& viewer) {
    return HighlightedPixelsIn(viewer.grab().toImage(), viewer);
}

// The widget's part of what its window last put on screen. Unlike grab(), which paints the
// widget anew, this shows only what the widget's own repaints left there.
inline QImage ShownOnScreen(QWidget& widget) {
    QWidget& window = *widget.window();
    const QImage shown = window.screen()->grabWindow(window.winId()).toImage();
    return shown.copy(QRect(widget.mapTo(&window, QPoint(0, 0)), widget.size()));
}

// The bands of pixel rows holding ink, left of `textRight`: one band per row of text shown.
inline int InkedBands(QWidget& viewer, int textRight) {
    const QImage image = viewer.grab().toImage();
    const QRgb base = viewer.palette().color(QPalette::Base).rgb();
    int bands = 0;
    bool inBand = false;
    // Two pixels in from each edge: clear of any frame.
    for (int y = 2; y < image.height() - 2; ++y) {
        bool inked = false;
        for (int x = 2; x < textRight && x < image.width() - 2 && !inked; ++x) {
            inked = image.pixel(x, y) != base;
        }
        bands += inked && !inBand ? 1 : 0;
        inBand = inked;
    }
    return bands;
}
