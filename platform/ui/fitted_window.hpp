#pragma once
// Windows of one size that the user does not resize (the Home and set-up
// windows): that size, or on a smaller screen the available area of the
// screen they open on, the window manager's frame included, so the title
// bar is always on the screen. Centred, or beside another window.
//
//     fitToScreen(window, {500, 1000}, screen);            // centred
//     fitToScreen(setup, {500, 1000}, screen, homeWindow);  // beside it
#include <QMargins>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

class QScreen;

namespace platform::ui {

// The window's own frame (without decorations): at most `size`, and with
// the decorations' margins inside `area`, centred in it.
QRect fittedFrame(QSize size, const QRect& area, const QMargins& margins);
// The same size beside `other` (a frame with its decorations), top edges
// level: right of it when it fits on the area, else left of it, else on
// the side with more room, against the area's edge.
QRect fittedFrameBeside(QSize size, const QRect& area, const QMargins& margins, const QRect& other);

// Gives the window its fitted frame on the screen (beside `other` when it
// is given and shown) and a fixed size, and fits it again once the window
// manager has put its frame around it.
void fitToScreen(QWidget* window, QSize size, QScreen* screen, QPointer<QWidget> other = {});

}  // namespace platform::ui
