#pragma once
// The one thread that talks to the accessibility bus. Every call to an
// editor, read or write, is made there, on a GLib main context of its own
// that also delivers the bus's events; the main thread never waits on an
// editor.
#include <glib.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace platform::ax {

class BusThread {
public:
    using Work = std::function<void()>;

    // Starts the thread, its context the thread-default one there.
    BusThread();
    ~BusThread();
    BusThread(const BusThread&) = delete;
    BusThread& operator=(const BusThread&) = delete;

    // Runs the work there, in the order posted; any thread may post.
    void post(Work work);
    void postAfter(std::chrono::milliseconds delay, Work work);
    GMainContext* context() const { return context_; }

    static bool isCurrent();

private:
    void drain();
    static gboolean runDelayed(gpointer self);

    GMainContext* context_;
    GMainLoop* loop_;
    std::mutex mutex_;
    std::deque<Work> queue_;  // posted, not yet run
    bool draining_ = false;   // a drain is scheduled
    std::map<guint, Work> delayed_;  // by the number of the source that runs it
    std::thread thread_;
};

// Every call to the accessibility library passes here. Off the bus thread
// it is a fault: logged, and the process ends when QUILLO_CHECK_BUS_THREAD
// is set (as the test suite sets it).
void requireBusThread(const char* call);
// So is a connection to the bus that another thread's context serves.
void requireServedByBusThread(bool served, const char* connection);

}  // namespace platform::ax
