#include "platform/ui/panels.hpp"

#include <QBitmap>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QX11Info>

namespace platform::ui {

bool compositingManagerRuns() {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return true;
    return QX11Info::isCompositingManagerRunning();
}

FloatingKeyWindow::FloatingKeyWindow(QWidget* parent, Qt::WindowFlags extraFlags)
    : QWidget(parent, Qt::Tool | extraFlags) {}

CustomPanelWindow::CustomPanelWindow(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    useMask_ = !compositingManagerRuns();
}

void CustomPanelWindow::updateShapeMask() {
    if (!useMask_ || size().isEmpty()) return;
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    // Pixels at least half covered belong to the panel.
    setMask(QBitmap::fromImage(image.createAlphaMask(Qt::ThresholdAlphaDither)));
}

void CustomPanelWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateShapeMask();
}

void CustomPanelWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateShapeMask();
}

}  // namespace platform::ui
