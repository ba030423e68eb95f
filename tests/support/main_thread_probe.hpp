#pragma once
// How long a program's main thread is held, seen from outside: the pings a
// window manager sends, and what the machine's load accounts for.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// How long a thread has waited, ready to run, for a processor: the second
// field of its schedstat, in nanoseconds.
std::chrono::nanoseconds runQueueWait(const std::string& schedstat);
// How long a thread has run on a processor: the first field.
std::chrono::nanoseconds processorTime(const std::string& schedstat);

// How long a program's main thread takes to answer: a window manager's
// ping (_NET_WM_PING) sent to one of its windows every `interval` (100 ms
// unless told), the next once the last is answered; the toolkit
// answers it from the main thread's event loop. A ping passes the X server,
// the toolkit's X event reader thread, the program's main thread and this
// probe's thread; the time any of them only waited for a processor is the
// loaded machine's, not a block, and is left out of the wait.
class MainThreadProbe {
public:
    // On the shared X server, which must be running.
    MainThreadProbe(uint32_t window, int programPid,
                    std::chrono::milliseconds interval = std::chrono::milliseconds(100));
    ~MainThreadProbe();
    // Pings sent and answered, and the longest wait for an answer (a ping
    // still unanswered counts for as long as it waited); `longestOnTheClock`
    // also counts the waits for a processor; `longestWorking` is how much of
    // the longest wait the main thread ran (the rest it was blocked);
    // `longestHeld` how long it was seen blocked in a call other than its
    // event loop's wait (a lock, the disk, a sleep), and `heldIn` those
    // calls' numbers.
    struct Result {
        int sent = 0;
        int answered = 0;
        std::chrono::milliseconds longest{0};
        std::chrono::milliseconds longestOnTheClock{0};
        std::chrono::milliseconds longestWorking{0};
        std::chrono::milliseconds longestHeld{0};
        std::string heldIn;
        // The longest time the main thread ran or was held while one ping
        // waited: what the program itself kept a ping waiting. A ping the X
        // server or a loaded machine has not handed over yet finds the main
        // thread idle in its event loop.
        std::chrono::milliseconds longestInProgram{0};
        std::vector<std::chrono::milliseconds> waits;  // each ping's, in order
        std::vector<std::chrono::steady_clock::time_point> sentAt;  // when each was sent
    };
    Result result() {
        std::lock_guard lock(mutex_);
        return result_;
    }
    // Whether the window answers at all.
    static bool answers(uint32_t window, int programPid);

private:
    std::string mainThreadStat() const;
    std::chrono::nanoseconds queueWaits() const;
    // The call the main thread is blocked in, other than its event loop's
    // wait; empty while it runs, waits for a processor or waits for events.
    // A poll deeper in its stack than the event loop's own is a call made
    // while handling an event (a blocking bus call, say): held too.
    std::string mainThreadHeldIn();

    void run();

    const uint32_t window_;
    const int programPid_;
    const int serverPid_;
    const std::string readerStat_;  // the X event reader's schedstat, if found
    uint64_t eventLoopStack_ = 0;  // the shallowest stack a poll of the main thread was seen at
    const std::chrono::milliseconds interval_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    Result result_;
    std::thread thread_;
};

}  // namespace testing_support
