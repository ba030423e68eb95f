#include "quillo/autocomplete/autocomplete_window_manager.hpp"

#include "platform/core/task.hpp"
#include "shared/halvane_client.hpp"

namespace quillo {

AutocompleteWindowManager::AutocompleteWindowManager() {
    auto& bus = eventPublisher_.get();
    bus.serviceRegistered
        .sink([this] {
            serviceDidStart_ = true;
            platform::Task<>::run([] { HalvaneClient::shared().startHeartbeatIfNotStarted(); });
        })
        .store(cancellables_);
    bus.xcodeDetected
        .sink([this] {
            if (!serviceDidStart_) return;
            platform::Task<>::run([] {
                if (auto proxy = HalvaneClient::shared().getProxy()) proxy->startServerIfNeeded();
            });
        })
        .store(cancellables_);
}

}  // namespace quillo
