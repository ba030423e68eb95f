#include "platform/ui/main_queue_driver.hpp"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/core/main_queue.hpp"

namespace platform::ui {

namespace {

// Lives in the main thread for the rest of the process: a worker may still
// post while the program exits, and its wake must find the object.
class Driver : public QObject {
public:
    Driver() {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { pump(); });
    }

    // Counts the turns of the current application's loop: it returns from
    // a wait, or would wait.
    void followLoop() {
        auto* dispatcher = QAbstractEventDispatcher::instance();
        if (!dispatcher || dispatcher == loop_) return;
        loop_ = dispatcher;
        QObject::connect(dispatcher, &QAbstractEventDispatcher::awake, this, [this] { ++turn_; });
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { ++turn_; });
    }

    // Any thread. Coalesces a burst of posts into one call of pump().
    void wake() {
        if (scheduled_.exchange(true)) return;
        // Behind the events Qt posted already: while the timer pumps too
        // (delayed blocks due), a pump posted at Qt's own priority went
        // ahead of them, turn after turn.
        QCoreApplication::postEvent(this, new QEvent(kPump), Qt::LowEventPriority);
    }

protected:
    bool event(QEvent* event) override {
        if (event->type() != kPump) return QObject::event(event);
        pump();
        return true;
    }

private:
    static constexpr QEvent::Type kPump = QEvent::User;
    // One slice of the queue: blocks that keep coming (a stream's pieces)
    // wait for the next pump, after Qt's own events (input, paint, timers),
    // so a click is never starved.
    //
    // Qt sends the events posted during a pass of its posted events in that
    // same pass once a handler sends posted events itself (showing a widget
    // does), so the next pump could run in the pass that ran this one, and
    // the next, while X events (a window manager's ping, a key) and timers
    // wait for the pass to end. A pump in the loop's turn of the last one
    // only posts itself again: it runs in the next turn, after them.
    void pump() {
        if (loop_ && turn_ == turnOfLastPump_) {
            scheduled_ = false;
            wake();
            return;
        }
        turnOfLastPump_ = turn_;
        scheduled_ = false;
        MainQueue::runReady(std::chrono::steady_clock::now() + kSlice);
        if (MainQueue::hasReady()) wake();
        armTimer();
    }

    static constexpr std::chrono::milliseconds kSlice{8};

    // The next delayed block, in the current clock's time.
    void armTimer() {
        auto deadline = MainQueue::nextDeadline();
        if (!deadline) {
            timer_.stop();
            return;
        }
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::current().now());
        timer_.start(static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, wait.count())));
    }

    QTimer timer_;
    std::atomic<bool> scheduled_{false};
    // The loop followed, its turns so far, and the turn the last pump ran in.
    QPointer<QAbstractEventDispatcher> loop_;
    uint64_t turn_ = 0;
    uint64_t turnOfLastPump_ = UINT64_MAX;
};

}  // namespace

void driveMainQueueFromQt() {
    static Driver* driver = new Driver;
    MainQueue::adoptCurrentThread();
    driver->followLoop();
    MainQueue::setWakeHandler([] { driver->wake(); });
    QObject::connect(QCoreApplication::instance(), &QObject::destroyed, [] { MainQueue::setWakeHandler({}); });
    // Blocks posted before the call.
    driver->wake();
}

}  // namespace platform::ui
