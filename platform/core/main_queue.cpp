#include "platform/core/main_queue.hpp"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace platform {

namespace {

struct State {
    std::mutex mutex;
    std::condition_variable posted;
    std::deque<MainQueue::Block> ready;
    std::multimap<TimePoint, MainQueue::Block> delayed;
    std::function<void()> wake;
    std::thread::id mainThread = std::this_thread::get_id();
    bool stopRequested = false;
};

// Never destroyed: threads may still post while the program exits.
State& state() {
    static State* s = new State;
    return *s;
}

void notifyPosted(std::unique_lock<std::mutex>& lock) {
    auto& s = state();
    auto wake = s.wake;
    lock.unlock();
    s.posted.notify_all();
    if (wake) wake();
}

// Moves due delayed blocks to the ready list, keeping time order.
void promoteDue(State& s, TimePoint now) {
    while (!s.delayed.empty() && s.delayed.begin()->first <= now) {
        s.ready.push_back(std::move(s.delayed.begin()->second));
        s.delayed.erase(s.delayed.begin());
    }
}

}  // namespace

void MainQueue::async(Block block) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    s.ready.push_back(std::move(block));
    notifyPosted(lock);
}

void MainQueue::asyncAfter(Duration delay, Block block) {
    auto deadline = Clock::current().now() + delay;
    auto& s = state();
    std::unique_lock lock(s.mutex);
    s.delayed.emplace(deadline, std::move(block));
    notifyPosted(lock);
}

int MainQueue::runReady() { return runReady(std::chrono::steady_clock::time_point::max()); }

int MainQueue::runReady(std::chrono::steady_clock::time_point until) {
    auto& s = state();
    int ran = 0;
    for (;;) {
        if (ran > 0 && std::chrono::steady_clock::now() >= until) return ran;
        Block block;
        {
            std::lock_guard lock(s.mutex);
            if (s.ready.empty()) promoteDue(s, Clock::current().now());
            if (s.ready.empty()) return ran;
            block = std::move(s.ready.front());
            s.ready.pop_front();
        }
        block();
        ++ran;
    }
}

bool MainQueue::hasReady() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.ready.empty()) return true;
    return !s.delayed.empty() && s.delayed.begin()->first <= Clock::current().now();
}

std::optional<TimePoint> MainQueue::nextDeadline() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.delayed.empty()) return std::nullopt;
    return s.delayed.begin()->first;
}

void MainQueue::discardAll() {
    auto& s = state();
    std::deque<Block> ready;
    std::multimap<TimePoint, Block> delayed;
    {
        std::lock_guard lock(s.mutex);
        ready.swap(s.ready);
        delayed.swap(s.delayed);
    }
}

void MainQueue::adoptCurrentThread() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.mainThread = std::this_thread::get_id();
}

bool MainQueue::isMainThread() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return s.mainThread == std::this_thread::get_id();
}

void MainQueue::setWakeHandler(std::function<void()> wake) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.wake = std::move(wake);
}

void RunLoop::run() {
    MainQueue::adoptCurrentThread();
    auto& s = state();
    for (;;) {
        MainQueue::runReady();
        std::unique_lock lock(s.mutex);
        if (s.stopRequested) {
            s.stopRequested = false;
            return;
        }
        if (!s.ready.empty()) continue;
        if (s.delayed.empty()) {
            s.posted.wait(lock);
        } else {
            auto wait = s.delayed.begin()->first - Clock::current().now();
            if (wait > Duration::zero()) s.posted.wait_for(lock, wait);
        }
    }
}

void RunLoop::stop() {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    s.stopRequested = true;
    notifyPosted(lock);
}

}  // namespace platform
