#include "platform/ui/symbols.hpp"

#include <QIconEngine>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>
#include <algorithm>
#include <array>

// Resources of a static library are registered by hand.
static void registerSymbolResources() {
    static const bool done = [] {
        Q_INIT_RESOURCE(symbols);
        return true;
    }();
    (void)done;
}

namespace platform::ui {

namespace {

constexpr std::array<std::string_view, 35> kNames = {
    "arrow.left.circle", "arrow.right.circle", "arrow.right.doc.on.clipboard", "arrow.right.to.line.alt",
    "arrow.triangle.turn.up.right.diamond", "arrow.triangle.turn.up.right.diamond.fill",
    "arrow.up.left.and.arrow.down.right.circle", "arrow.up.square", "arrow.up.square.fill", "calendar",
    "chart.bar.xaxis", "checkmark", "checkmark.circle", "checkmark.circle.fill", "checkmark.square",
    "chevron.forward", "circle", "clock", "exclamationmark.circle", "exclamationmark.octagon",
    "exclamationmark.triangle", "flame", "hammer", "info.circle", "lightbulb", "pencil", "photo", "plus",
    "quote.bubble", "square", "square.and.arrow.up", "square.and.pencil", "stop.circle", "swift", "xmark",
};

QString resourcePath(std::string_view name) {
    return QStringLiteral(":/platform/ui/symbols/") + QString::fromUtf8(name.data(), static_cast<int>(name.size())) +
           QStringLiteral(".svg");
}

// Draws the artwork in black, then keeps its shape and replaces the colour.
// Buttons draw their symbol on every paint, so each drawing is kept in
// Qt's pixmap cache rather than read and rendered from the SVG again.
QPixmap render(std::string_view name, QSize size, const QColor& color, qreal ratio) {
    registerSymbolResources();
    if (!hasSymbol(name) || size.isEmpty()) return {};
    const QString key = QStringLiteral("platform.symbol:%1:%2x%3:%4:%5")
                            .arg(QString::fromUtf8(name.data(), static_cast<int>(name.size())))
                            .arg(size.width())
                            .arg(size.height())
                            .arg(quint64(color.rgba64()), 0, 16)
                            .arg(ratio);
    if (QPixmap kept; QPixmapCache::find(key, &kept)) return kept;
    QSvgRenderer svg(resourcePath(name));
    if (!svg.isValid()) return {};
    QPixmap pixmap(size * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QSizeF fitted = QSizeF(svg.defaultSize()).scaled(QSizeF(size), Qt::KeepAspectRatio);
    QRectF target(QPointF((size.width() - fitted.width()) / 2, (size.height() - fitted.height()) / 2), fitted);
    svg.render(&painter, target);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), color);
    painter.end();
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

// Renders at whatever size and ratio the icon is asked for.
class SymbolEngine : public QIconEngine {
public:
    SymbolEngine(std::string_view name, QColor color) : name_(name), color_(color) {}
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        QColor color = color_;
        if (mode == QIcon::Disabled) color.setAlphaF(color.alphaF() * 0.4);
        qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, render(name_, rect.size(), color, ratio));
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap out(size);
        out.fill(Qt::transparent);
        QPainter painter(&out);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return out;
    }
    QIconEngine* clone() const override { return new SymbolEngine(name_, color_); }

private:
    std::string_view name_;
    QColor color_;
};

}  // namespace

std::span<const std::string_view> symbolNames() { return kNames; }

bool hasSymbol(std::string_view name) { return std::binary_search(kNames.begin(), kNames.end(), name); }

QPixmap symbolPixmap(std::string_view name, QSize size, const QColor& color, qreal devicePixelRatio) {
    return render(name, size, color, devicePixelRatio);
}

QIcon symbolIcon(std::string_view name, const QColor& color) {
    auto it = std::lower_bound(kNames.begin(), kNames.end(), name);
    if (it == kNames.end() || *it != name) return {};
    return QIcon(new SymbolEngine(*it, color));
}

}  // namespace platform::ui
