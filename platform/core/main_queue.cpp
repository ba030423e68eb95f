#include "platform/core/main_queue.hpp"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {

struct State {
    std::mutex mutex;
    std::deque<MainQueue::Block> ready;
    std::multimap<TimePoint, MainQueue::Block> delayed;
    std::function<void()> wake;
    std::thread::id mainThread = std::this_thread::get_id();
    bool stopRequested = false;
    // The run loop waits in poll() on this eventfd and the watched
    // descriptors; a post wakes it only while it waits there.
    int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    bool polling = false;
    std::vector<std::pair<int, std::function<void()>>> watched;
};

// Never destroyed: threads may still post while the program exits.
State& state() {
    static State* s = new State;
    return *s;
}

void notifyPosted(std::unique_lock<std::mutex>& lock) {
    auto& s = state();
    auto wake = s.wake;
    const bool poke = s.polling;
    lock.unlock();
    if (poke) ::eventfd_write(s.wakeFd, 1);
    if (wake) wake();
}

// Milliseconds until the deadline, rounded up so the loop never wakes
// before it; -1 (no limit) without one.
int pollTimeout(std::optional<TimePoint> deadline) {
    if (!deadline) return -1;
    const auto wait = *deadline - Clock::current().now();
    if (wait <= Duration::zero()) return 0;
    return static_cast<int>(std::min<int64_t>(std::chrono::ceil<std::chrono::milliseconds>(wait).count(), 1 << 30));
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
        std::vector<pollfd> fds{{s.wakeFd, POLLIN, 0}};
        std::vector<std::function<void()>> blocks;
        int timeout = -1;
        {
            std::lock_guard lock(s.mutex);
            if (s.stopRequested) {
                s.stopRequested = false;
                return;
            }
            if (!s.ready.empty()) continue;
            if (!s.delayed.empty()) timeout = pollTimeout(s.delayed.begin()->first);
            if (timeout == 0) continue;
            for (const auto& [fd, block] : s.watched) {
                fds.push_back({fd, POLLIN, 0});
                blocks.push_back(block);
            }
            s.polling = true;
        }
        const int n = ::poll(fds.data(), fds.size(), timeout);
        {
            std::lock_guard lock(s.mutex);
            s.polling = false;
        }
        if (n <= 0) continue;  // the deadline, or a signal (EINTR)
        eventfd_t ignored;
        if (fds[0].revents) ::eventfd_read(s.wakeFd, &ignored);
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents) blocks[i - 1]();
        }
    }
}

void RunLoop::stop() {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    s.stopRequested = true;
    notifyPosted(lock);
}

void RunLoop::watchReadable(int fd, std::function<void()> block) {
    auto& s = state();
    std::unique_lock lock(s.mutex);
    s.watched.emplace_back(fd, std::move(block));
    notifyPosted(lock);
}

}  // namespace platform
