#include "tests/support/polling.hpp"

#include <thread>

#include "tests/support/sanitizers.hpp"

namespace testing_support {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
    // A bound only ends a wait that is failing, so stretching it costs a
    // passing test nothing.
    const auto giveUp = std::chrono::steady_clock::now() + bound * kRealTimeStretch;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp) return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace testing_support
