#pragma once

#include <QApplication>
#include <QImage>
#include <QWidget>

#include <ostream>

namespace qttest {

// The one application object of a test program. Qt's offscreen platform is given a
// 1600 x 1200 screen, so windows of the main window's size fit on it.
QApplication& TestApp();

// What the widget shows, at one device pixel per pixel.
QImage Grab(QWidget& widget);

// Shows a widget and waits until the platform reports it exposed.
void ShowAndWait(QWidget& widget);

// Delivers one mouse event straight to a widget (positions in its own coordinates,
// the global position given or taken from the widget's place on the screen).
void SendMouse(QWidget& widget, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier);
void SendMouseGlobal(QWidget& widget, QEvent::Type type, QPoint local, QPoint global, Qt::MouseButton button,
                     Qt::MouseButtons buttons);
// A click: press and release at one point.
void Click(QWidget& widget, QPoint local);
void SendKey(QWidget& widget, QEvent::Type type, int key);

inline QRgb Rgb(QRgb pixel) { return pixel & 0xFFFFFF; }

}  // namespace qttest

// Table rows print as their name, so test names in listings stay readable.
#define VISTREL_PRINT_ROWS_BY_NAME              \
    template <class Row>                        \
    requires requires(const Row& r) { r.name; } \
    void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }
