#pragma once
// Ends the service once nobody needs it. Nothing on Linux stops a service
// that a client started, so the service stops itself: when no client is
// connected and no request is in flight for the idle time, it exits (a
// socket unit starts it again on the next connection; without one, the next
// client does). Memory that a burst of requests freed goes back to the
// system once requests pause, and soon after the service falls idle.
#include <functional>
#include <memory>
#include <mutex>

#include "platform/core/clock.hpp"
#include "platform/core/timer.hpp"
#include "shared/halvane_protocol.hpp"

namespace quillo {

class IdleMonitor : public std::enable_shared_from_this<IdleMonitor> {
public:
    struct Hooks {
        // Gives freed memory back to the system (malloc_trim).
        std::function<void()> trimMemory;
        // The service has been idle for the idle time. Both run on the main
        // queue.
        std::function<void()> idleTimeReached;
    };
    // How long requests must pause before freed memory is given back.
    static constexpr platform::Duration kQuietBeforeTrim = std::chrono::seconds(10);
    // After the service falls idle: the threads of the last connection free
    // its buffers first.
    static constexpr platform::Duration kSettleBeforeTrim = std::chrono::seconds(1);

    static std::shared_ptr<IdleMonitor> create(platform::Duration idleTime, Hooks hooks);

    // The service counts as busy while a returned hold lives.
    using Hold = std::shared_ptr<void>;
    Hold holdForConnection();
    Hold holdForRequest();

    // Starts the idle time for a service that nobody has reached yet.
    void start();
    bool isIdle() const;

private:
    IdleMonitor(platform::Duration idleTime, Hooks hooks) : idleTime_(idleTime), hooks_(std::move(hooks)) {}
    enum class Kind { connection, request };
    Hold hold(Kind kind);
    void release(Kind kind);
    void becameIdleLocked();
    bool isIdleLocked() const { return connections_ == 0 && requests_ == 0; }
    void idleTimeStep();
    void quietAfterRequests();

    const platform::Duration idleTime_;
    const Hooks hooks_;
    mutable std::mutex mutex_;
    size_t connections_ = 0;
    size_t requests_ = 0;
    platform::TimePoint idleSince_{};
    bool trimmedSinceIdle_ = false;
    platform::TimePoint lastRequestEnd_{};
    // Moved, not multiplied, as clients come and go and requests end: a
    // timer waits on no thread.
    platform::Timer idleTimer_{[this] {
        if (auto self = weak_from_this().lock()) self->idleTimeStep();
    }};
    platform::Timer quietTimer_{[this] {
        if (auto self = weak_from_this().lock()) self->quietAfterRequests();
    }};
};

// The service with every call counted as a request in flight until its reply
// is sent (or dropped); one-way calls count while they run.
std::shared_ptr<HalvaneProtocol> countingRequests(std::shared_ptr<HalvaneProtocol> service,
                                                  std::shared_ptr<IdleMonitor> monitor);

}  // namespace quillo
