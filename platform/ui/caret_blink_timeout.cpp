#include "platform/ui/caret_blink_timeout.hpp"

#include <QApplication>
#include <QEvent>
#include <QPointer>

#include "platform/core/main_queue.hpp"

namespace platform::ui {

CaretBlinkTimeout::CaretBlinkTimeout() : flashTime_(QApplication::cursorFlashTime()) {
    QCoreApplication::instance()->installEventFilter(this);
    userActed();
}

CaretBlinkTimeout::~CaretBlinkTimeout() {
    if (flashTime_ > 0) QApplication::setCursorFlashTime(flashTime_);
}

bool CaretBlinkTimeout::eventFilter(QObject*, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::FocusIn:
        userActed();
        break;
    default:
        break;
    }
    return false;
}

void CaretBlinkTimeout::userActed() {
    if (flashTime_ == 0) return;
    lastAction_ = Clock::current().now();
    if (QApplication::cursorFlashTime() == 0) QApplication::setCursorFlashTime(flashTime_);
    if (!checkPending_) checkAfter(timeout);
}

// One check waits at a time: a key meanwhile moves the next one on instead
// of posting a block per key.
void CaretBlinkTimeout::checkAfter(Duration delay) {
    checkPending_ = true;
    MainQueue::asyncAfter(delay, [self = QPointer<CaretBlinkTimeout>(this)] {
        if (!self) return;
        self->checkPending_ = false;
        const Duration idle = Clock::current().now() - self->lastAction_;
        if (idle < timeout)
            self->checkAfter(timeout - idle);
        else
            QApplication::setCursorFlashTime(0);
    });
}

}  // namespace platform::ui
