#include "platform/ax/bus_thread.hpp"

#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <utility>

#include "platform/core/logger.hpp"

namespace platform::ax {

namespace {

thread_local bool onBusThread = false;

}  // namespace

BusThread::BusThread() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    std::promise<void> started;
    thread_ = std::thread([this, &started] {
        onBusThread = true;
        g_main_context_push_thread_default(context_);
        started.set_value();
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });
    started.get_future().wait();
}

BusThread::~BusThread() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void BusThread::post(Work work) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(work));
        if (std::exchange(draining_, true)) return;
    }
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer self) -> gboolean {
            static_cast<BusThread*>(self)->drain();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(source, context_);
    g_source_unref(source);
}

// One at a time, in order; work posted meanwhile joins the end.
void BusThread::drain() {
    for (;;) {
        Work work;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                draining_ = false;
                return;
            }
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
    }
}

// The work waits under our own lock, not in GLib's, so a thread checker
// sees it handed to the bus thread; it is found by its source's number.
void BusThread::postAfter(std::chrono::milliseconds delay, Work work) {
    GSource* source = g_timeout_source_new(static_cast<guint>(delay.count()));
    g_source_set_callback(source, &BusThread::runDelayed, this, nullptr);
    std::lock_guard lock(mutex_);
    delayed_.emplace(g_source_attach(source, context_), std::move(work));
    g_source_unref(source);
}

gboolean BusThread::runDelayed(gpointer self) {
    auto* thread = static_cast<BusThread*>(self);
    Work work;
    {
        std::lock_guard lock(thread->mutex_);
        auto found = thread->delayed_.find(g_source_get_id(g_main_current_source()));
        work = std::move(found->second);
        thread->delayed_.erase(found);
    }
    work();
    return G_SOURCE_REMOVE;
}

bool BusThread::isCurrent() { return onBusThread; }

namespace {
void fault(const std::string& what) {
    static const Logger log("com.tollwick.vrex.platform", "ax");
    log.error("%{public}s", what);
    if (const char* check = std::getenv("QUILLO_CHECK_BUS_THREAD"); check && *check && *check != '0') {
        std::fprintf(stderr, "quillo: %s\n", what.c_str());
        std::abort();
    }
}
}  // namespace

void requireBusThread(const char* call) {
    if (!onBusThread) fault("Accessibility call " + std::string(call) + " made off the bus thread");
}

void requireServedByBusThread(bool served, const char* connection) {
    if (!served) fault("Accessibility connection " + std::string(connection) + " served off the bus thread");
}

}  // namespace platform::ax
