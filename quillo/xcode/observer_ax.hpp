#pragma once
// One accessibility observer for one process: the notifications registered
// through it reach the callback on the main queue, one at a time, for as
// long as the object lives and its source stays on the run loop.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillo/xcode/ax_element.hpp"
#include "platform/workspace/workspace.hpp"

namespace quillo {

class ObserverAX {
public:
    using Callback = std::function<void(ObserverAX& observer, const AXUIElement& element,
                                        const std::string& notification, const nlohmann::json& info)>;

    // Observes the application's process; throws AXError when the observer
    // cannot be made. Its source goes on the main run loop at once.
    ObserverAX(const platform::workspace::RunningApplication& application, Callback callbackWithInfo);
    virtual ~ObserverAX() = default;
    ObserverAX(const ObserverAX&) = delete;
    ObserverAX& operator=(const ObserverAX&) = delete;

    // Registers each name for the element in order; a name registered
    // already counts as done. Throws AXError at the first other failure,
    // leaving the later names unregistered.
    virtual void addNotification(const std::vector<std::string>& notifications, const AXUIElement& element);

    void removeFromRunLoop();

private:
    std::shared_ptr<platform::ax::Observer> axObserver_;
    Callback callbackWithInfo_;
};

}  // namespace quillo
