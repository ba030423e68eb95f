#include "quillo/shell/screenshot_manager.hpp"

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <cstdlib>
#include "platform/core/logger.hpp"
#include <sstream>

#include "platform/core/bundle.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/core/user_folders.hpp"
#include "platform/core/uuid.hpp"
#include "shared/config.hpp"

namespace quillo {

namespace {

std::string text(QPoint p) {
    std::ostringstream out;
    out << "(" << p.x() << ", " << p.y() << ")";
    return out.str();
}

std::string text(QRect r) {
    std::ostringstream out;
    out << "(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ")";
    return out.str();
}

// The application's own folder in the user's data folder:
// $XDG_DATA_HOME/<bundle id>, where the database lives too; none without a
// home folder.
std::optional<std::filesystem::path> applicationSupport() {
    auto data = platform::dataHome();
    if (!data) return std::nullopt;
    return *data / platform::MainBundle::identifier().value_or(Config::Constants::bundleIdentifier());
}

QColor selectionColor(double opacity) {
    auto c = Config::Constants::screenshotSelectionColor();
    return QColor::fromRgbF(c.red, c.green, c.blue, opacity);
}

}  // namespace

ScreenshotWindow::ScreenshotWindow(QRect frame)
    : QWidget(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint) {
    setGeometry(frame);
    setFocusPolicy(Qt::StrongFocus);
}

ScreenshotSelectionView::ScreenshotSelectionView(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
}

void ScreenshotSelectionView::mousePressEvent(QMouseEvent* event) {
    selectionRect = QRect(event->pos(), QSize(0, 0));
    if (!window() || window() == this) platform::printLine("ScreenshotSelectionView window is missing!");
    if (screenshoterDelegate) screenshoterDelegate->selectionMouseDown(QCursor::pos());
}

void ScreenshotSelectionView::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) {
        QPoint p(std::clamp(event->pos().x(), 0, width()), std::clamp(event->pos().y(), 0, height()));
        selectionRect.setWidth(p.x() - selectionRect.x());
        selectionRect.setHeight(p.y() - selectionRect.y());
        update();
        return;
    }
    platform::printLine(std::string("Screenshot mouseLocation=") + text(QCursor::pos()));
}

void ScreenshotSelectionView::mouseReleaseEvent(QMouseEvent*) {
    selectionRect = QRect();
    update();
    if (!window() || window() == this) platform::printLine("ScreenshotSelectionView window is missing!");
    if (screenshoterDelegate) screenshoterDelegate->selectionMouseUp(window());
}

void ScreenshotSelectionView::enterEvent(QEvent* event) {
    QWidget::enterEvent(event);
    if (window() && !window()->isActiveWindow()) window()->activateWindow();
    updateCursor();
}

void ScreenshotSelectionView::updateCursor() {
    setCursor(Qt::CrossCursor);
    QPointer<ScreenshotSelectionView> self(this);
    platform::MainQueue::asyncAfter(platform::seconds(0.1), [self] {
        if (self) self->setCursor(Qt::CrossCursor);
    });
}

void ScreenshotSelectionView::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (selectionRect.width() == 0 || selectionRect.height() == 0) return;
    QPainter painter(this);
    QRect r = selectionRect.normalized();
    painter.setPen(selectionColor(1.0));
    painter.drawRect(r);
    painter.fillRect(r, selectionColor(0.1));
}

ScreenshotManager::ScreenshotManager() {
    auto& bus = _eventPublisher.get();
    for (auto* cancelling : {&bus.escHotkeyPressed, &bus.appDidResignActive}) {
        cancelling
            ->sink([this] {
                if (screenshotInProgress) platform::MainQueue::async([this] { reset(); });
            })
            .store(cancellables);
    }
}

void ScreenshotManager::reset() {
    platform::printLine("ScreenshotManager reset");
    if (!screenshotInProgress) return;
    for (auto& window : windows) {
        if (window) window->hide();
    }
    windows.clear();
    mouseDownLocation.reset();
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    mouseDownMonitor.reset();
    mouseUpMonitor.reset();
    screenshotInProgress = false;
    if (didHideAppAtStart) _eventPublisher->windowKeyRequest.send();
    didHideAppAtStart = false;
}

void ScreenshotManager::selectionMouseDown(QPoint location) {
    if (!screenshotInProgress) return;
    mouseDownLocation = location;
    platform::printLine(std::string("ScreenshotManager: mouseDown origin loc=") + text(location));
}

void ScreenshotManager::selectionMouseUp(QWidget* window) {
    if (!screenshotInProgress) return;
    QPoint end = QCursor::pos();
    if (window) {
        QRect frame = window->frameGeometry();
        end = QPoint(std::min(std::max(end.x(), frame.left()), frame.right()),
                     std::min(std::max(end.y(), frame.top()), frame.bottom()));
    }
    platform::printLine(std::string("ScreenshotManager: mouseUp w/ origin loc=") + text(end));
    platform::MainQueue::async([this, end] { finish(end); });
}

void ScreenshotManager::finish(QPoint end) {
    if (!mouseDownLocation) {
        platform::printLine("ScreenshotManager mouseUp missing mouse down location! Screenshot failed.");
        reset();
        return;
    }
    QPoint start = *mouseDownLocation;
    reset();
    auto file = takeScreenshot(start, end);
    if (!file) {
        platform::printLine("ScreenshotManager takeScreenshot failed.");
        return;
    }
    _eventPublisher->screenshotTaken.send(*file);
}

QRect ScreenshotManager::captureRect(QPoint start, QPoint end) {
    return QRect(std::min(start.x(), end.x()), std::min(start.y(), end.y()), std::abs(end.x() - start.x()),
                 std::abs(end.y() - start.y()));
}

std::optional<std::filesystem::path> ScreenshotManager::takeScreenshot(QPoint start, QPoint end) {
    QRect rect = captureRect(start, end);
    platform::printLine(std::string("ScreenshotManager takeScreenshot of rect=") + text(rect));
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || rect.isEmpty()) return std::nullopt;
    // Window 0 is the whole desktop, in global coordinates.
    QPixmap pixmap = screen->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height());
    if (pixmap.isNull()) return std::nullopt;
    return saveImage(pixmap.toImage());
}

std::optional<std::filesystem::path> ScreenshotManager::saveImage(const QImage& image) {
    auto file = generateFileURL();
    if (!file) return std::nullopt;
    if (image.isNull()) {
        platform::printLine("Failed to create CGImage from NSImage.");
        return std::nullopt;
    }
    if (!image.save(QString::fromStdString(file->string()), "PNG")) {
        platform::printLine(std::string("Error saving image: cannot write ") + file->string());
        return std::nullopt;
    }
    platform::printLine(std::string("Image saved to: ") + file->string());
    return file;
}

std::optional<std::filesystem::path> ScreenshotManager::generateFileURL() {
    auto support = applicationSupport();
    if (!support) {
        platform::printLine("ScreenshotManager generateFileURL something went wrong: no home folder");
        return std::nullopt;
    }
    std::error_code error;
    auto folder = *support / Config::Constants::appName() / Config::Constants::tempDirectoryName();
    std::filesystem::create_directories(folder, error);
    if (error) {
        platform::printLine(std::string("ScreenshotManager generateFileURL something went wrong: ") + error.message());
        return std::nullopt;
    }
    return folder / ("screenshot-" + platform::Uuid::random().uuidString() + ".png");
}

}  // namespace quillo
