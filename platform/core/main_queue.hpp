#pragma once
// The main queue: blocks run one at a time on the main thread, in the order
// they were posted; delayed blocks when the current Clock reaches their time.
// Programs without Qt drive it with RunLoop; the Qt application installs a
// driver that is woken on every post and pumps the queue from its own loop.
#include <functional>
#include <optional>

#include "platform/core/clock.hpp"

namespace platform {

class MainQueue {
public:
    using Block = std::function<void()>;

    static void async(Block block);
    static void asyncAfter(Duration delay, Block block);

    // Runs every block that is due now, including blocks posted meanwhile.
    // Returns how many ran. Only the main thread calls it.
    static int runReady();
    // The same, but stops once the steady clock passes `until` (after at
    // least one block), so a loop that shares the thread gets its turn while
    // workers keep posting.
    static int runReady(std::chrono::steady_clock::time_point until);
    static bool hasReady();
    static std::optional<TimePoint> nextDeadline();
    static void discardAll();

    // The thread that pumps the queue; isMainThread() answers for it.
    static void adoptCurrentThread();
    static bool isMainThread();

    // Called from any thread after each post, so a foreign event loop can
    // schedule a call of runReady() (and a timer for nextDeadline()).
    static void setWakeHandler(std::function<void()> wake);
};

// The main run loop of programs without Qt.
class RunLoop {
public:
    // Pumps the main queue on the calling thread until stop().
    static void run();
    static void stop();
    // The block runs on the run loop's thread whenever the descriptor is
    // readable (a signalfd, say), so no thread of its own waits on it.
    static void watchReadable(int fd, std::function<void()> block);
};

}  // namespace platform
