#pragma once
// platform/core: the base every program stands on: the main queue, tasks and
// actors, the one clock (real or manual), reactive subjects, errors, text,
// JSON and the logger.
//
// Tasks, actors and continuations.
//
// A Task runs its work on a worker thread of its own. Cancellation is a flag
// that the work checks (isCancelled, checkCancellation) and that ends a sleep
// early. An Actor serialises operations: one runs at a time, and the actor is
// free while its operation is suspended in a sleep, a task's value or a
// continuation, as the actors of the system expect.
#include <cassert>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/core/clock.hpp"
#include "platform/core/error.hpp"
#include "platform/core/waiting.hpp"

namespace platform {

// The stop token of the task running on this thread (none outside tasks).
std::stop_token currentStopToken();
bool isCancelled();
// Throws CancellationError when the current task is cancelled.
void checkCancellation();
// Sleeps on the current clock; a cancelled task wakes at once. Returns false
// when the sleep ended early, which is not an error.
bool sleepFor(Duration d);

class Actor;

namespace detail {
// Installs a task's stop token as the thread's current one.
class CurrentStopScope {
public:
    explicit CurrentStopScope(std::stop_token token);
    ~CurrentStopScope();
private:
    std::stop_token previous_;
};

// Releases every actor the thread holds for the lifetime of the guard and
// takes them back afterwards: an actor is free while its operation waits.
class SuspendActors {
public:
    SuspendActors();
    ~SuspendActors();
    SuspendActors(const SuspendActors&) = delete;
    SuspendActors& operator=(const SuspendActors&) = delete;
private:
    std::vector<Actor*> released_;
};

void reportDoubleResume();

template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

// A value or an error that arrives once, with any number of waiters.
template <class T>
class Outcome {
public:
    bool fulfill(std::variant<Stored<T>, std::exception_ptr> v) {
        std::lock_guard lock(mutex_);
        if (result_) return false;
        result_.emplace(std::move(v));
        for (auto* p : waiters_) p->wake();
        waiters_.clear();
        return true;
    }

    bool ready() const {
        std::lock_guard lock(mutex_);
        return result_.has_value();
    }

    // Waits for the result; the stop token can end the wait (returns false).
    bool wait(std::stop_token stop = {}) {
        SuspendActors suspend;
        std::unique_lock lock(mutex_);
        while (!result_) {
            if (stop.stop_requested()) return false;
            Parking parking;
            waiters_.push_back(&parking);
            parking.park(lock, stop);
            std::erase(waiters_, &parking);
        }
        return true;
    }

    T get() {
        wait();
        std::lock_guard lock(mutex_);
        if (auto* e = std::get_if<std::exception_ptr>(&*result_)) std::rethrow_exception(*e);
        if constexpr (!std::is_void_v<T>) return std::get<0>(*result_);
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::variant<Stored<T>, std::exception_ptr>> result_;
    std::vector<Parking*> waiters_;
};

void startWorkerThread(std::function<void()> body);
}  // namespace detail

template <class T = void>
class Task {
public:
    Task() = default;

    // Starts the work on a worker thread. The work may take a stop token.
    template <class F>
    static Task run(F&& work) {
        Task task;
        task.state_ = std::make_shared<State>();
        auto state = task.state_;
        detail::startWorkerThread([state, work = std::forward<F>(work)]() mutable {
            detail::CurrentStopScope scope(state->stop.get_token());
            try {
                if constexpr (std::is_void_v<T>) {
                    invoke(work, state->stop.get_token());
                    state->outcome.fulfill(std::monostate{});
                } else {
                    state->outcome.fulfill(invoke(work, state->stop.get_token()));
                }
            } catch (...) {
                state->outcome.fulfill(std::current_exception());
            }
        });
        return task;
    }

    bool valid() const { return state_ != nullptr; }
    void cancel() const {
        if (state_) state_->stop.request_stop();
    }
    bool isCancelled() const { return state_ && state_->stop.stop_requested(); }
    bool isFinished() const { return state_ && state_->outcome.ready(); }

    // Waits for the work to end; rethrows its error.
    T value() const { return state_->outcome.get(); }
    // Waits for the work to end, ignoring its result.
    void wait() const {
        if (state_) state_->outcome.wait();
    }

private:
    struct State {
        std::stop_source stop;
        detail::Outcome<T> outcome;
    };

    template <class F>
    static decltype(auto) invoke(F& work, std::stop_token token) {
        if constexpr (std::is_invocable_v<F&, std::stop_token>) {
            return work(token);
        } else {
            return work();
        }
    }

    std::shared_ptr<State> state_;
};

// A serial executor: operations run one at a time on the calling thread.
// A thread that already holds the actor runs nested operations directly.
class Actor {
public:
    Actor() = default;
    Actor(const Actor&) = delete;
    Actor& operator=(const Actor&) = delete;

    template <class F>
    decltype(auto) run(F&& operation) {
        Hold hold(*this);
        return std::forward<F>(operation)();
    }

    bool isHeldByCurrentThread() const;

private:
    friend class detail::SuspendActors;
    class Hold {
    public:
        explicit Hold(Actor& actor);
        ~Hold();
    private:
        Actor& actor_;
        bool acquired_ = false;
    };
    void acquire();
    void release();

    std::mutex mutex_;
    bool busy_ = false;
    std::vector<Parking*> waiting_;  // in arrival order
};

// A once-only resumption: the first resume delivers, any later one is logged
// and ignored.
template <class T = void>
class Continuation {
public:
    Continuation() : outcome_(std::make_shared<detail::Outcome<T>>()) {}

    template <class U = T>
        requires(!std::is_void_v<U>)
    void resume(U value) const {
        if (!outcome_->fulfill(detail::Stored<T>(std::move(value)))) detail::reportDoubleResume();
    }
    void resume() const
        requires std::is_void_v<T>
    {
        if (!outcome_->fulfill(std::monostate{})) detail::reportDoubleResume();
    }
    void resumeThrowing(std::exception_ptr error) const {
        if (!outcome_->fulfill(std::move(error))) detail::reportDoubleResume();
    }
    template <class E>
    void resumeThrowing(E error) const {
        resumeThrowing(std::make_exception_ptr(std::move(error)));
    }

    // Waits for the resumption; the waiting actor is free meanwhile.
    T wait() const { return outcome_->get(); }
    bool isResumed() const { return outcome_->ready(); }

private:
    std::shared_ptr<detail::Outcome<T>> outcome_;
};

// Starts an operation that resumes the continuation later, then waits for it.
template <class T, class F>
T withContinuation(F&& start) {
    Continuation<T> continuation;
    std::forward<F>(start)(continuation);
    return continuation.wait();
}

// A serial queue with its own thread: blocks run one at a time, in order.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(std::function<void()> block);
    // Runs the block on the queue and waits for it.
    void sync(std::function<void()> block);
    const std::string& label() const { return label_; }

private:
    struct Impl;
    std::string label_;
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform
