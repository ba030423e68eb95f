#pragma once
// The two panel classes of the application's floating windows. Both are tool
// windows: never in the taskbar, whatever the activation policy.
//
// FloatingKeyWindow takes keyboard focus when shown (the chat window).
// CustomPanelWindow never does, so showing it leaves focus in the editor;
// it stays on top and lets clicks through its transparent parts. It is
// frameless and translucent: what its content leaves unpainted is see-through.
// Where no compositing manager runs, translucency would come out black, so
// the panel then also sets a shape mask from what its content painted.
#include <QWidget>

namespace platform::ui {

class FloatingKeyWindow : public QWidget {
public:
    explicit FloatingKeyWindow(QWidget* parent = nullptr, Qt::WindowFlags extraFlags = {});
    virtual bool canBecomeKey() const { return true; }
};

class CustomPanelWindow : public QWidget {
public:
    explicit CustomPanelWindow(QWidget* parent = nullptr);
    virtual bool canBecomeKey() const { return false; }

    // Whether the shape mask is in use (no compositing manager runs).
    bool usesShapeMask() const { return useMask_; }
    // Recomputes the mask from the content; called on show and resize, and
    // by the owner after the content changed its shape.
    void updateShapeMask();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool useMask_ = false;
};

// Whether a compositing manager runs on this display; true on platforms
// other than X11, which compose themselves.
bool compositingManagerRuns();

}  // namespace platform::ui
