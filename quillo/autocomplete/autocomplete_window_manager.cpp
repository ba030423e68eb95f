#include "quillo/autocomplete/autocomplete_window_manager.hpp"

#include "platform/core/task.hpp"
#include "shared/halvane_client.hpp"

namespace quillo {

namespace {

// Connecting starts the service where nothing else does; it then starts its
// language server.
void startServer() {
    platform::Task<>::run([] {
        if (auto proxy = HalvaneClient::shared().getProxy()) proxy->startServerIfNeeded();
    });
}

}  // namespace

AutocompleteWindowManager::AutocompleteWindowManager() {
    auto& bus = eventPublisher_.get();
    bus.serviceRegistered
        .sink([this] {
            serviceDidStart_ = true;
            startServer();
        })
        .store(cancellables_);
    bus.xcodeDetected
        .sink([this] {
            if (serviceDidStart_) startServer();
        })
        .store(cancellables_);
}

}  // namespace quillo
