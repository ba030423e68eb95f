#include "platform/ui/custom_rounded_rectangle.hpp"

#include <cmath>

namespace platform::ui {

namespace {

// An arc of the circle at centre with the radius, from one angle to another
// (radians, y down, so +π/2 points down). Qt counts degrees with y up.
void arc(QPainterPath& path, QPointF centre, qreal radius, qreal from, qreal to) {
    QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
    path.arcTo(box, -from * 180.0 / M_PI, -(to - from) * 180.0 / M_PI);
}

}  // namespace

QPainterPath CustomRoundedRectangle::path(const QRectF& rect) const {
    const qreal x = rect.x(), y = rect.y();
    const qreal minX = rect.left(), maxX = rect.right(), minY = rect.top(), maxY = rect.bottom();
    const qreal tl = topLeftRadius, tr = topRightRadius, bl = bottomLeftRadius, br = bottomRightRadius;
    QPainterPath path;
    path.moveTo(x + tl, y);
    path.lineTo(maxX - tr, minY);
    arc(path, {maxX - tr, minY + tr}, tr, -M_PI / 2, 0);
    path.lineTo(maxX, maxY - br);
    arc(path, {maxX - br, maxY - br}, br, 0, M_PI / 2);
    path.lineTo(minX + bl, maxY);
    arc(path, {minX + bl, maxY - bl}, bl, M_PI / 2, M_PI);
    path.lineTo(x, y + tl);
    arc(path, {x + tl, y + tl}, tl, M_PI, 3 * M_PI / 2);
    return path;
}

}  // namespace platform::ui
