#include "service/idle_monitor.hpp"

#include <algorithm>

namespace quillo {

std::shared_ptr<IdleMonitor> IdleMonitor::create(platform::Duration idleTime, Hooks hooks) {
    return std::shared_ptr<IdleMonitor>(new IdleMonitor(idleTime, std::move(hooks)));
}

IdleMonitor::Hold IdleMonitor::holdForConnection() { return hold(Kind::connection); }
IdleMonitor::Hold IdleMonitor::holdForRequest() { return hold(Kind::request); }

IdleMonitor::Hold IdleMonitor::hold(Kind kind) {
    {
        std::lock_guard lock(mutex_);
        if (isIdleLocked()) idleTimer_.cancel();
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
        quietTimer_.scheduleAt(lastRequestEnd_ + kQuietBeforeTrim);
    }
    if (isIdleLocked()) becameIdleLocked();
}

void IdleMonitor::start() {
    std::lock_guard lock(mutex_);
    if (isIdleLocked()) becameIdleLocked();
}

bool IdleMonitor::isIdle() const {
    std::lock_guard lock(mutex_);
    return isIdleLocked();
}

void IdleMonitor::becameIdleLocked() {
    idleSince_ = platform::Clock::current().now();
    trimmedSinceIdle_ = false;
    idleTimer_.scheduleAt(idleSince_ + std::min(kSettleBeforeTrim, idleTime_));
}

// The settling time, then the rest of the idle time. Each step looks at the
// time itself: a step that comes late for an earlier idle spell does nothing.
void IdleMonitor::idleTimeStep() {
    bool trim = false, end = false;
    {
        std::lock_guard lock(mutex_);
        if (!isIdleLocked()) return;
        const auto now = platform::Clock::current().now();
        if (!trimmedSinceIdle_ && now >= idleSince_ + std::min(kSettleBeforeTrim, idleTime_)) {
            trim = trimmedSinceIdle_ = true;
        }
        end = now >= idleSince_ + idleTime_;
        if (!end && trimmedSinceIdle_) idleTimer_.scheduleAt(idleSince_ + idleTime_);
    }
    if (trim) hooks_.trimMemory();
    if (end) hooks_.idleTimeReached();
}

// Requests paused long enough (the end of a later burst moved the timer on).
void IdleMonitor::quietAfterRequests() {
    {
        std::lock_guard lock(mutex_);
        if (requests_ > 0) return;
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
