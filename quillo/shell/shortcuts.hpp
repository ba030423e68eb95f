#pragma once
// Registered in the container beside the hot keys; holds references only.
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/event_publisher.hpp"

namespace quillo {

class ScreenshotManager;

class Shortcuts {
public:
    Injected<EventPublisher> eventPublisher_;
    Injected<ScreenshotManager> screenshotManager_;
};

}  // namespace quillo
