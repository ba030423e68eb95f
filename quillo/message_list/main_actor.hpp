#pragma once
// Work of the message list that runs in tasks hops onto the main thread for
// every change of what the views show, and waits for the hop. A stop request
// of the waiting task ends the wait; the block then does not run, so a task
// never waits for ever on a main queue that is no longer pumped.
#include <memory>
#include <mutex>
#include <stop_token>

#include "platform/core/main_queue.hpp"
#include "platform/core/task.hpp"
#include "platform/core/waiting.hpp"

namespace quillo {

// Runs the block on the main thread (at once when called there) and waits
// for it. False when the stop request came first.
template <class F>
bool onMainActor(F&& block, std::stop_token stop = platform::currentStopToken()) {
    if (platform::MainQueue::isMainThread()) {
        block();
        return true;
    }
    struct Hop {
        std::mutex mutex;
        bool done = false;
        bool abandoned = false;
        platform::Parking* parking = nullptr;
    };
    auto hop = std::make_shared<Hop>();
    // The block runs under the hop's lock, so a waiter that gives up never
    // leaves it running with references into the waiter's stack.
    platform::MainQueue::async([hop, &block] {
        std::lock_guard lock(hop->mutex);
        if (hop->abandoned) return;
        block();
        hop->done = true;
        if (hop->parking) hop->parking->wake();
    });
    std::unique_lock lock(hop->mutex);
    while (!hop->done) {
        if (stop.stop_requested()) {
            hop->abandoned = true;
            return false;
        }
        platform::Parking parking;
        hop->parking = &parking;
        parking.park(lock, stop);
        hop->parking = nullptr;
    }
    return true;
}

}  // namespace quillo
