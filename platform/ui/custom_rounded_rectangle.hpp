#pragma once
// A rectangle with four separate corner radii, traced clockwise on screen
// from the end of the top-left corner (y grows downward). The path is not
// closed; with a radius of 0 a corner is a plain corner.
#include <QPainterPath>
#include <QRectF>

namespace platform::ui {

struct CustomRoundedRectangle {
    qreal topLeftRadius = 0;
    qreal topRightRadius = 0;
    qreal bottomLeftRadius = 0;
    qreal bottomRightRadius = 0;

    QPainterPath path(const QRectF& rect) const;
};

}  // namespace platform::ui
