#pragma once
// Waiting for a real process, socket or thread: polls the condition until it
// holds or the real bound ends, never a fixed sleep. Under a sanitizer the
// bound stretches with the slowdown.
#include <chrono>
#include <functional>

namespace testing_support {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound = std::chrono::seconds(10));

}  // namespace testing_support
