#pragma once
// Waiting for a task's value in a test, with a real bound.
#include <chrono>

#include "platform/core/error.hpp"
#include "platform/core/task.hpp"
#include "tests/support/polling.hpp"

namespace testing_support {

// The task's value once it has ended, polled for at most the real bound: past
// it, throws platform::Error, so a lost reply fails the test instead of
// hanging it.
template <class T>
T valueWithin(const platform::Task<T>& task, std::chrono::milliseconds bound) {
    if (!eventually([&] { return task.isFinished(); }, bound)) {
        throw platform::Error("testing", 1, "The task did not finish in time");
    }
    return task.value();
}

}  // namespace testing_support
