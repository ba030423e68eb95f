#include "service/idle_monitor.hpp"

#include <algorithm>

#include "platform/core/task.hpp"

namespace quillo {

std::shared_ptr<IdleMonitor> IdleMonitor::create(platform::Duration idleTime, Hooks hooks) {
    return std::shared_ptr<IdleMonitor>(new IdleMonitor(idleTime, std::move(hooks)));
}

IdleMonitor::Hold IdleMonitor::holdForConnection() { return hold(Kind::connection); }
IdleMonitor::Hold IdleMonitor::holdForRequest() { return hold(Kind::request); }

IdleMonitor::Hold IdleMonitor::hold(Kind kind) {
    {
        std::lock_guard lock(mutex_);
        // Busy again: the idle timer's thread ends now rather than sleeping
        // out the idle time, so clients that come and go leave no threads.
        if (connections_ == 0 && requests_ == 0) idleTimer_.cancel();
        ++(kind == Kind::connection ? connections_ : requests_);
    }
    // The deleter runs for the null pointer too, once the last copy goes.
    return Hold(nullptr, [self = shared_from_this(), kind](void*) { self->release(kind); });
}

void IdleMonitor::release(Kind kind) {
    std::lock_guard lock(mutex_);
    --(kind == Kind::connection ? connections_ : requests_);
    // Also when the service falls idle: what threads still free after the
    // settling time goes back then.
    if (kind == Kind::request && requests_ == 0) {
        lastRequestEnd_ = platform::Clock::current().now();
        scheduleTrimLocked();
    }
    if (connections_ == 0 && requests_ == 0) becameIdleLocked();
}

void IdleMonitor::start() {
    std::lock_guard lock(mutex_);
    if (connections_ == 0 && requests_ == 0) becameIdleLocked();
}

bool IdleMonitor::isIdle() const {
    std::lock_guard lock(mutex_);
    return connections_ == 0 && requests_ == 0;
}

void IdleMonitor::becameIdleLocked() {
    const uint64_t generation = ++idleGeneration_;
    idleTimer_ = platform::Task<>::run([weak = weak_from_this(), generation] {
        if (auto self = weak.lock()) self->idleTimer(generation);
    });
}

// Someone came (and maybe went again, starting a later timer).
bool IdleMonitor::stillIdle(uint64_t generation) const {
    std::lock_guard lock(mutex_);
    return generation == idleGeneration_ && connections_ == 0 && requests_ == 0;
}

void IdleMonitor::idleTimer(uint64_t generation) {
    const auto settle = std::min(kSettleBeforeTrim, idleTime_);
    platform::sleepFor(settle);
    if (!stillIdle(generation)) return;
    hooks_.trimMemory();
    platform::sleepFor(idleTime_ - settle);
    if (!stillIdle(generation)) return;
    hooks_.idleTimeReached();
}

void IdleMonitor::scheduleTrimLocked() {
    if (trimPending_) return;
    trimPending_ = true;
    platform::Task<>::run([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->trimTimer();
    });
}

void IdleMonitor::trimTimer() {
    for (;;) {
        platform::TimePoint due;
        {
            std::lock_guard lock(mutex_);
            due = lastRequestEnd_ + kQuietBeforeTrim;
            if (requests_ > 0) {
                // The end of this burst schedules the next trim.
                trimPending_ = false;
                return;
            }
            if (platform::Clock::current().now() >= due) {
                trimPending_ = false;
                break;
            }
        }
        platform::Clock::current().sleepUntil(due, {});
    }
    hooks_.trimMemory();
}

// Counting requests

namespace {

class CountingService final : public HalvaneProtocol {
public:
    CountingService(std::shared_ptr<HalvaneProtocol> service, std::shared_ptr<IdleMonitor> monitor)
        : service_(std::move(service)), monitor_(std::move(monitor)) {}

    void performCalculation(int64_t firstNumber, int64_t secondNumber, IntegerReply with) override {
        service_->performCalculation(firstNumber, secondNumber, holding(std::move(with)));
    }
    void getCompletion(std::string contextData, platform::Uuid taskId, DataReply with) override {
        service_->getCompletion(std::move(contextData), taskId, holding(std::move(with)));
    }
    void cachePrediction(std::string predictionData) override {
        auto hold = monitor_->holdForRequest();
        service_->cachePrediction(std::move(predictionData));
    }
    void getMostRecentPrediction(DataReply with) override { service_->getMostRecentPrediction(holding(std::move(with))); }
    void startServerIfNeeded() override {
        auto hold = monitor_->holdForRequest();
        service_->startServerIfNeeded();
    }
    void stopServer() override {
        auto hold = monitor_->holdForRequest();
        service_->stopServer();
    }
    void restartServer() override {
        auto hold = monitor_->holdForRequest();
        service_->restartServer();
    }
    void getServerPort(TextReply with) override { service_->getServerPort(holding(std::move(with))); }
    void heartbeat(ErrorReply with) override { service_->heartbeat(holding(std::move(with))); }
    void terminate() override { service_->terminate(); }
    void offerAcceptance(std::string acceptanceData, ErrorReply with) override {
        service_->offerAcceptance(std::move(acceptanceData), holding(std::move(with)));
    }
    void takeAcceptance(DataReply with) override { service_->takeAcceptance(holding(std::move(with))); }

private:
    // The reply, holding the service busy until it is sent or dropped.
    template <class... Args>
    std::function<void(Args...)> holding(std::function<void(Args...)> reply) {
        auto hold = std::make_shared<IdleMonitor::Hold>(monitor_->holdForRequest());
        return [reply = std::move(reply), hold](Args... values) mutable {
            reply(std::move(values)...);
            hold->reset();
        };
    }

    const std::shared_ptr<HalvaneProtocol> service_;
    const std::shared_ptr<IdleMonitor> monitor_;
};

}  // namespace

std::shared_ptr<HalvaneProtocol> countingRequests(std::shared_ptr<HalvaneProtocol> service,
                                                  std::shared_ptr<IdleMonitor> monitor) {
    return std::make_shared<CountingService>(std::move(service), std::move(monitor));
}

}  // namespace quillo
