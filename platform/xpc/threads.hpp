#pragma once
// The reader and listener threads, counted while they run, and the guard
// that keeps a failing handler from ending them.
#include <exception>
#include <thread>
#include <utility>

#include "platform/xpc/log.hpp"

namespace platform::xpc {

// How many reader and listener threads still run; a program (or a test)
// that ends waits for none, so no handler runs while the process exits.
int runningThreads();

void countRunningThread(int change);

// Runs the body on a thread of its own, counted while it runs.
template <class F>
void startCountedThread(F body) {
    countRunningThread(+1);
    std::thread([body = std::move(body)]() mutable {
        body();
        countRunningThread(-1);
    }).detach();
}

template <class F>
void guarded(const char* what, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        log().error("XPC %{public}s handler failed: %{public}s", what, e.what());
    }
}

}  // namespace platform::xpc
