#pragma once
// Region screenshots: the user drags a rectangle over full-screen overlay
// windows, the rectangle is captured from the screen into a PNG file under
// the application's folder ("<data>/<bundle id>/BrindleApp/temp/screenshot-<UUID>.png")
// and announced with screenshotTaken. The manager is created at launch and
// listens for Escape and for the application resigning active, which cancel
// a capture in progress. Screen coordinates are top-left, y down.
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "platform/core/reactive.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/event_publisher.hpp"

class QImage;

namespace quillo {

class ScreenshoterDelegate {
public:
    virtual ~ScreenshoterDelegate() = default;
    // Where the drag began, in global screen coordinates.
    virtual void selectionMouseDown(QPoint location) = 0;
    virtual void selectionMouseUp(QWidget* window) = 0;
};

class ScreenshotManager;

// A full-screen overlay of one capture; takes focus and any frame.
class ScreenshotWindow : public QWidget {
public:
    explicit ScreenshotWindow(QRect frame);
    std::optional<QPoint> mouseDownLocation;

private:
    Injected<ScreenshotManager> _screenshotManager;
};

// The overlay's content: tracks the drag and draws the selection.
class ScreenshotSelectionView : public QWidget {
public:
    explicit ScreenshotSelectionView(QWidget* parent = nullptr);

    // In view coordinates; its size is negative while dragging up or left.
    QRect selectionRect;
    std::shared_ptr<ScreenshoterDelegate> screenshoterDelegate;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void updateCursor();
};

class ScreenshotManager : public ScreenshoterDelegate {
public:
    ScreenshotManager();
    virtual ~ScreenshotManager() = default;

    // Ends a capture in progress: overlays gone, monitors removed, and the
    // chat window asked for when the capture had hidden the application.
    virtual void reset();

    void selectionMouseDown(QPoint location) override;
    void selectionMouseUp(QWidget* window) override;

    // The captured image of the rectangle between two points, saved; the
    // file, or nothing when no image or no file came of it.
    std::optional<std::filesystem::path> takeScreenshot(QPoint start, QPoint end);
    // Saves a PNG under the temporary folder; the file, or nothing.
    std::optional<std::filesystem::path> saveImage(const QImage& image);
    // <data folder>/<bundle id>/BrindleApp/temp/screenshot-<UUID>.png,
    // folders created.
    std::optional<std::filesystem::path> generateFileURL();

    // The rectangle spanned by two corners, whichever way the drag went.
    static QRect captureRect(QPoint start, QPoint end);

    std::unique_ptr<QObject> mouseUpMonitor;
    std::unique_ptr<QObject> mouseDownMonitor;
    std::vector<QPointer<ScreenshotWindow>> windows;
    bool screenshotInProgress = false;
    std::optional<QPoint> mouseDownLocation;
    platform::CancellableSet cancellables;
    bool didHideAppAtStart = false;

private:
    void finish(QPoint end);
    Injected<EventPublisher> _eventPublisher;
};

}  // namespace quillo
