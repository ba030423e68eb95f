#pragma once
// Owner of the completion pipeline, in the short form the start-up needs:
// once the background service has been registered it asks the service to
// start its language server, then and whenever the editor is detected.
#include "platform/core/reactive.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/event_publisher.hpp"

namespace quillo {

class AutocompleteWindowManager {
public:
    AutocompleteWindowManager();

    bool serviceDidStart() const { return serviceDidStart_; }

private:
    bool serviceDidStart_ = false;
    platform::CancellableSet cancellables_;
    Injected<EventPublisher> eventPublisher_;
};

}  // namespace quillo
