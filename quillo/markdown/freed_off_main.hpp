#pragma once
// A large value shared between a worker and the main thread, such as a long
// answer's parsed tree: when the main thread lets go of it last, it is freed
// on a worker, since freeing its many small pieces one by one costs about
// what building them did.
#include <memory>

#include "platform/core/main_queue.hpp"
#include "platform/core/task.hpp"

namespace quillo {

template <class T>
std::shared_ptr<const T> sharedFreedOffMain(T value, bool large) {
    if (!large) return std::make_shared<const T>(std::move(value));
    return std::shared_ptr<const T>(new T(std::move(value)), [](const T* shared) {
        if (!platform::MainQueue::isMainThread()) {
            delete shared;
            return;
        }
        platform::Task<>::run([shared] { delete shared; });
    });
}

}  // namespace quillo
