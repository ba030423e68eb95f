#pragma once
// The two panel classes of the application's floating windows. Both are tool
// windows: never in the taskbar, whatever the activation policy.
//
// FloatingKeyWindow takes keyboard focus when shown (the chat window).
// CustomPanelWindow never does, so showing it leaves focus in the editor;
// it stays on top and lets clicks through its transparent parts. It is
// frameless and paints nothing of its own: what its content leaves unpainted
// is see-through. Its content tells it the shape of what it draws (rounded
// boxes, pills); before every frame the panel sets that shape on the X
// window: as the visible shape where no compositing manager runs (the window
// is opaque there, as translucency would come out black), and as the shape
// that takes clicks everywhere. A compositing manager that starts or ends
// while the panel lives changes its look to match.
#include <QRegion>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace platform::ui {

class FloatingKeyWindow : public QWidget {
public:
    explicit FloatingKeyWindow(QWidget* parent = nullptr, Qt::WindowFlags extraFlags = {});
    virtual bool canBecomeKey() const { return true; }
};

class CustomPanelWindow : public QWidget {
public:
    explicit CustomPanelWindow(QWidget* parent = nullptr);
    ~CustomPanelWindow() override;
    virtual bool canBecomeKey() const { return false; }

    // Whether the visible shape is cut to the content (no compositing
    // manager runs).
    bool usesShapeMask() const { return useMask_; }
    // What the content draws, in window coordinates; asked before every
    // frame. Without one the whole window counts.
    void setShapeSource(std::function<QRegion()> source);
    // The shape the last frame set.
    const QRegion& shape() const { return shape_; }
    // Called once each frame has been painted with its shape set.
    void setFramePainted(std::function<void()> handler) { framePainted_ = std::move(handler); }
    // Whether a frame was painted since the window was last shown.
    bool paintedSinceShown() const { return paintedSinceShown_; }
    // Shows nothing of the window until its next frame sets the shape: done
    // before it is mapped, and before a move or resize, where the shape of
    // the frame before would show pixels the new one never draws. Without a
    // compositing manager those would stay on the window below.
    void withdrawShape();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;

private:
    class CompositingWatch;
    void applyShape();
    // Translucent with a compositing manager, opaque and cut to its shape
    // without one.
    void followCompositingManager();

    std::unique_ptr<CompositingWatch> compositingWatch_;
    bool useMask_ = false;
    std::function<QRegion()> shapeSource_;
    QRegion shape_;
    std::optional<QRegion> appliedShape_;
    std::function<void()> framePainted_;
    bool paintedSinceShown_ = false;
    bool framePending_ = false;
};

// The pixels a rounded rectangle touches, partly covered ones included, so
// antialiased edges are never cut.
QRegion roundedRectRegion(const QRect& rect, double radius);

// Whether a compositing manager runs on this display; true on platforms
// other than X11, which compose themselves.
bool compositingManagerRuns();

}  // namespace platform::ui
