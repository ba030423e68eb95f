#include "platform/ui/panels.hpp"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QX11Info>
#include <algorithm>
#include <cmath>
#include <vector>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

namespace platform::ui {

namespace {

// Sets one kind of the X window's shape (what shows, or what takes clicks);
// an empty region leaves nothing of that kind.
void setXShape(QWidget& window, xcb_shape_sk_t kind, const QRegion& region) {
    if (!QX11Info::isPlatformX11()) return;
    xcb_connection_t* connection = QX11Info::connection();
    const qreal ratio = window.devicePixelRatioF();
    std::vector<xcb_rectangle_t> rectangles;
    for (const QRect& r : region) {
        QRect scaled(QPoint(std::floor(r.x() * ratio), std::floor(r.y() * ratio)),
                     QPoint(std::ceil((r.right() + 1) * ratio) - 1, std::ceil((r.bottom() + 1) * ratio) - 1));
        rectangles.push_back({static_cast<int16_t>(scaled.x()), static_cast<int16_t>(scaled.y()),
                              static_cast<uint16_t>(scaled.width()), static_cast<uint16_t>(scaled.height())});
    }
    xcb_shape_rectangles(connection, XCB_SHAPE_SO_SET, kind, XCB_CLIP_ORDERING_UNSORTED,
                         static_cast<xcb_window_t>(window.winId()), 0, 0, static_cast<uint32_t>(rectangles.size()),
                         rectangles.data());
    xcb_flush(connection);
}

}  // namespace

bool compositingManagerRuns() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
    return QX11Info::isCompositingManagerRunning();
}

QRegion roundedRectRegion(const QRect& rect, double radius) {
    if (rect.isEmpty()) return {};
    const double r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2.0);
    const int band = static_cast<int>(std::ceil(r));
    QRegion region(rect.adjusted(0, band, 0, -band));
    for (int y = 0; y < band; ++y) {
        // The row's edge nearest the centre decides where the curve starts,
        // so a pixel the arc only grazes still counts.
        const double dy = r - (y + 1);
        const int inset = dy > 0 ? static_cast<int>(std::floor(r - std::sqrt(r * r - dy * dy))) : 0;
        const int width = rect.width() - 2 * inset;
        if (width <= 0) continue;
        region += QRect(rect.left() + inset, rect.top() + y, width, 1);
        region += QRect(rect.left() + inset, rect.bottom() - y, width, 1);
    }
    return region;
}

FloatingKeyWindow::FloatingKeyWindow(QWidget* parent, Qt::WindowFlags extraFlags)
    : QWidget(parent, Qt::Tool | extraFlags) {}

// Hears the X server tell of a selection's new owner, as when a compositing
// manager starts or ends; Qt notes the compositing manager once the event
// has passed, so the panel looks again on its next turn.
class CustomPanelWindow::CompositingWatch : public QAbstractNativeEventFilter {
public:
    explicit CompositingWatch(CustomPanelWindow& panel) : panel_(panel) {
        if (!QX11Info::isPlatformX11()) return;
        const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(QX11Info::connection(), &xcb_xfixes_id);
        if (!xfixes || !xfixes->present) return;
        selectionNotify_ = xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY;
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~CompositingWatch() override {
        if (selectionNotify_) QCoreApplication::instance()->removeNativeEventFilter(this);
    }
    CompositingWatch(const CompositingWatch&) = delete;
    CompositingWatch& operator=(const CompositingWatch&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, long*) override {
        if (eventType == "xcb_generic_event_t" &&
            (static_cast<xcb_generic_event_t*>(message)->response_type & 0x7f) == selectionNotify_) {
            QMetaObject::invokeMethod(&panel_, [panel = &panel_] { panel->followCompositingManager(); },
                                      Qt::QueuedConnection);
        }
        return false;
    }

private:
    CustomPanelWindow& panel_;
    int selectionNotify_ = 0;
};

CustomPanelWindow::CustomPanelWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      compositingWatch_(std::make_unique<CompositingWatch>(*this)) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    // The window paints nothing of its own. Without a compositing manager it
    // is opaque and cut to its shape: a translucent window's pixels not yet
    // painted come out black there, and so does the window manager's frame,
    // made translucent to match, wherever it shows before the window has
    // painted (it follows a new shape on its own time). An opaque one shows
    // what lay beneath until it paints.
    setAttribute(Qt::WA_NoSystemBackground);
    useMask_ = !compositingManagerRuns();
    if (!useMask_) setAttribute(Qt::WA_TranslucentBackground);
}

CustomPanelWindow::~CustomPanelWindow() = default;

void CustomPanelWindow::followCompositingManager() {
    if (useMask_ == !compositingManagerRuns()) return;
    useMask_ = !useMask_;
    setAttribute(Qt::WA_TranslucentBackground, !useMask_);
    appliedShape_.reset();
    update();
    if (!testAttribute(Qt::WA_WState_Created)) return;
    // Translucent or not is the X window's kind: it is made again, shown
    // again if it was.
    const bool shown = isVisible();
    if (shown) hide();
    destroy();
    if (shown) show();
}

void CustomPanelWindow::setShapeSource(std::function<QRegion()> source) {
    shapeSource_ = std::move(source);
    update();
}

void CustomPanelWindow::applyShape() {
    shape_ = shapeSource_ ? shapeSource_() : QRegion(rect());
    if (appliedShape_ == shape_) return;
    appliedShape_ = shape_;
    if (useMask_) setXShape(*this, XCB_SHAPE_SK_BOUNDING, shape_);
    setXShape(*this, XCB_SHAPE_SK_INPUT, shape_);
}

bool CustomPanelWindow::event(QEvent* event) {
    // Layouts have settled by the time a frame is requested; the shape goes
    // out before the frame's pixels.
    if (event->type() == QEvent::UpdateRequest) applyShape();
    return QWidget::event(event);
}

void CustomPanelWindow::paintEvent(QPaintEvent*) {
    applyShape();
    if (std::exchange(framePending_, true)) return;
    // Told once the whole frame, children included, has gone out.
    QMetaObject::invokeMethod(
        this,
        [this] {
            framePending_ = false;
            if (!isVisible()) return;
            paintedSinceShown_ = true;
            if (framePainted_) framePainted_();
        },
        Qt::QueuedConnection);
}

void CustomPanelWindow::withdrawShape() {
    if (useMask_ && testAttribute(Qt::WA_WState_Created)) {
        setXShape(*this, XCB_SHAPE_SK_BOUNDING, QRegion());
        setXShape(*this, XCB_SHAPE_SK_INPUT, QRegion());
        appliedShape_ = QRegion();
    } else {
        appliedShape_.reset();
    }
    update();
}

void CustomPanelWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    paintedSinceShown_ = false;
    // Sent before the window is mapped: it comes up showing nothing, and
    // its first frame sets the shape before any pixel.
    withdrawShape();
}

bool CustomPanelWindow::nativeEvent(const QByteArray& eventType, void* message, long* result) {
    // A window manager that takes the window only after its shape was set
    // may never see that shape, and its frame then swallows the clicks
    // beside the content: the shape goes out again once the window is
    // mapped, which the window manager does after it has taken it.
    if (eventType == "xcb_generic_event_t" &&
        (static_cast<xcb_generic_event_t*>(message)->response_type & 0x7f) == XCB_MAP_NOTIFY) {
        appliedShape_.reset();
        update();
    }
    return QWidget::nativeEvent(eventType, message, result);
}

void CustomPanelWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    paintedSinceShown_ = false;
}

}  // namespace platform::ui
