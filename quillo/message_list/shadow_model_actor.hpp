#pragma once
// The measurement store: messages waiting to be measured off-screen, the
// measured size of every message, and one ShadowThread per thread that says
// when all of the thread's messages have a size. Every operation is
// serialised on the store's actor.
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/core/clock.hpp"
#include "platform/core/task.hpp"
#include "platform/core/uuid.hpp"
#include "quillo/chat_store/thread.hpp"

namespace quillo {

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct ShadowMessage {
    platform::Uuid threadId;
    // The laid-out message view: the message width and the height at it.
    Size size;
    bool operator==(const ShadowMessage&) const = default;
};

using ShadowMessages = std::unordered_map<platform::Uuid, ShadowMessage>;

// One tracked thread. Readiness counts message ids, so a message that is
// both tracked and enqueued is counted once. Changed only on the store's
// actor; isReady() and progress() may be read from any thread.
class ShadowThread {
public:
    ShadowThread(platform::Uuid threadId, const std::vector<platform::Uuid>& messageIds);

    const platform::Uuid threadId;

    void record(platform::Uuid messageId, const ShadowMessage& shadowMessage);
    // Counts one more message; a message already counted changes nothing.
    void count(platform::Uuid messageId);
    double calculateHeight() const;

    bool isReady() const { return isReady_.load(); }
    double progress() const { return progress_.load(); }
    int messageCount() const { return static_cast<int>(counted_.size()); }
    // Sum of the measured heights, as of the last time the thread became ready.
    double height() const { return height_; }

private:
    void refresh();

    std::unordered_set<platform::Uuid> counted_;
    ShadowMessages shadowMessages_;
    size_t measuredCounted_ = 0;
    double height_ = 0;
    std::atomic<bool> isReady_;
    std::atomic<double> progress_{0};
};

class ShadowModelActor {
public:
    // Queues the thread's messages, leaving out a last message still
    // streaming. A thread already tracked changes nothing.
    void trackThread(const Thread& thread);
    // Tracks each thread in order, in one turn of the actor.
    void trackThreads(const std::vector<std::shared_ptr<Thread>>& threads);
    // Counts a completed message of a tracked thread and puts it at the
    // front of the queue.
    void enqueue(const std::shared_ptr<Message>& message);
    // Counts older messages loaded into a tracked thread and queues them
    // behind the others.
    void trackOlderMessages(const std::vector<std::shared_ptr<Message>>& messages);
    // Up to n messages off the front of the queue.
    std::vector<std::shared_ptr<Message>> dequeue(int n);
    void recordSizes(const ShadowMessages& sizes);
    // The measurements of those ids that have one.
    ShadowMessages getShadowMessages(const std::vector<platform::Uuid>& messageIds);
    // The thread's ShadowThread, waiting until it is tracked, but at most
    // for the bound (measured on the clock) and never past a cancellation
    // of the calling task: nothing then.
    std::shared_ptr<ShadowThread> getShadowThread(platform::Uuid threadId, platform::Duration bound);
    void reset();

    size_t queuedCount();

private:
    void track(const Thread& thread);

    using Waiter = std::function<void(std::shared_ptr<ShadowThread>)>;

    platform::Actor actor_;
    std::deque<std::shared_ptr<Message>> queuedMessages_;  // front first
    std::unordered_set<platform::Uuid> trackedThreads_;
    ShadowMessages shadowMessages_;
    std::unordered_map<platform::Uuid, std::shared_ptr<ShadowThread>> shadowThreads_;
    std::unordered_multimap<platform::Uuid, Waiter> waiters_;
    // Completed messages enqueued before their thread was tracked. A status
    // is published before it is stored, so the tracking may still read such
    // a message as loading and leave it out.
    std::unordered_map<platform::Uuid, std::vector<std::shared_ptr<Message>>> earlyMessages_;
};

}  // namespace quillo
