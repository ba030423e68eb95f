#include "platform/ui/fitted_window.hpp"

#include <QEvent>
#include <QScreen>
#include <QWindow>
#include <algorithm>

namespace platform::ui {

namespace {

// The window manager's frame as last measured on a window of ours: a good
// guess for the next window before its frame is known.
QMargins& lastFrameMargins() {
    static QMargins margins;
    return margins;
}

QMargins frameMarginsOf(const QWidget& window) {
    const QRect frame = window.frameGeometry();
    const QRect inner = window.geometry();
    return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
            frame.bottom() - inner.bottom()};
}

QSize fittedSize(QSize size, const QRect& area, const QMargins& margins) {
    return size.boundedTo(area.marginsRemoved(margins).size()).expandedTo({1, 1});
}

// Keeps a window fitted: when the window manager's frame around it turns
// out other than the one it was fitted for, it is fitted again.
class Fitter : public QObject {
public:
    Fitter(QWidget* window, QSize size, QScreen* screen, QPointer<QWidget> other)
        : QObject(window), window_(window), size_(size), screen_(screen), other_(std::move(other)) {
        window->installEventFilter(this);
    }

    void fit() {
        if (!screen_) return;
        margins_ = window_->isVisible() && window_->windowHandle() && window_->windowHandle()->isExposed()
                       ? frameMarginsOf(*window_)
                       : lastFrameMargins();
        const QRect area = screen_->availableGeometry();
        const QRect frame = other_ && other_->isVisible() && other_ != window_
                                ? fittedFrameBeside(size_, area, margins_, other_->frameGeometry())
                                : fittedFrame(size_, area, margins_);
        window_->setFixedSize(frame.size());
        window_->setGeometry(frame);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The window manager's frame is known once the window shows on the
        // screen; it may put it around the window without moving it.
        if (watched == window_ && event->type() == QEvent::Show && window_->windowHandle() && !watchingHandle_) {
            window_->windowHandle()->installEventFilter(this);
            watchingHandle_ = true;
        }
        const bool changed = watched == window_ ? event->type() == QEvent::Move || event->type() == QEvent::Resize
                                                : event->type() == QEvent::Expose;
        if (changed) refitWhenFramed();
        return false;
    }

private:
    void refitWhenFramed() {
        if (fitting_ || !window_->windowHandle() || !window_->windowHandle()->isExposed()) return;
        const QMargins measured = frameMarginsOf(*window_);
        if (measured.isNull() && margins_.isNull()) return;
        lastFrameMargins() = measured;
        if (measured == margins_) return;
        fitting_ = true;
        fit();
        fitting_ = false;
    }

    QWidget* window_;
    QSize size_;
    QPointer<QScreen> screen_;
    QPointer<QWidget> other_;
    QMargins margins_;
    bool fitting_ = false;
    bool watchingHandle_ = false;
};

}  // namespace

QRect fittedFrame(QSize size, const QRect& area, const QMargins& margins) {
    QRect frame(QPoint(), fittedSize(size, area, margins));
    const QRect inner = area.marginsRemoved(margins);
    frame.moveCenter(inner.center());
    frame.moveTopLeft(QPoint(std::max(frame.left(), inner.left()), std::max(frame.top(), inner.top())));
    return frame;
}

QRect fittedFrameBeside(QSize size, const QRect& area, const QMargins& margins, const QRect& other) {
    QRect frame(QPoint(), fittedSize(size, area, margins));
    const QRect inner = area.marginsRemoved(margins);
    const int outerWidth = frame.width() + margins.left() + margins.right();
    const int right = other.right() + 1 + margins.left();
    const int left = other.left() - outerWidth + margins.left();
    int x;
    if (right + frame.width() - 1 <= inner.right()) {
        x = right;
    } else if (left >= inner.left()) {
        x = left;
    } else {
        const int roomRight = area.right() - other.right();
        const int roomLeft = other.left() - area.left();
        x = roomRight >= roomLeft ? inner.right() + 1 - frame.width() : inner.left();
    }
    const int y = std::clamp(other.top() + margins.top(), inner.top(), inner.bottom() + 1 - frame.height());
    frame.moveTopLeft({x, y});
    return frame;
}

void fitToScreen(QWidget* window, QSize size, QScreen* screen, QPointer<QWidget> other) {
    Fitter* fitter = nullptr;
    for (QObject* child : window->children()) {
        if (auto* found = dynamic_cast<Fitter*>(child)) fitter = found;
    }
    if (!fitter) fitter = new Fitter(window, size, screen, std::move(other));
    fitter->fit();
}

}  // namespace platform::ui
