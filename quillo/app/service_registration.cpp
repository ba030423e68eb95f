// The application's services, created once at launch in this order; a
// service's constructor may look up only those created before it.
#include <memory>
#include <utility>

#include "platform/core/main_queue.hpp"
#include "platform/keychain/keyring_thread.hpp"
#include "platform/ui/color_scheme_detector.hpp"
#include "quillo/chat_store/thread_list.hpp"
#include "quillo/llm/llm_manager.hpp"
#include "quillo/llm/llm_networker.hpp"
#include "quillo/markdown/code_highlighter.hpp"
#include "quillo/onboarding/chat_setup_window.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/event_publisher.hpp"
#include "quillo/app/home_window_manager.hpp"
#include "quillo/shell/hotkey_manager.hpp"
#include "quillo/shell/screenshot_manager.hpp"
#include "quillo/shell/shortcuts.hpp"
#include "quillo/xcode/activity_monitor.hpp"
#include "quillo/xcode/running_xcode_app.hpp"
#include "shared/keychain.hpp"

namespace quillo {

namespace {

// Set when the launch registered the key services ahead; the registration
// of all services that follows keeps them.
bool keyServicesAhead = false;

void createKeyServices() {
    DependencyInjector::registerService(std::make_shared<EventPublisher>());
    DependencyInjector::registerService(HotkeyManager::create());
}

}  // namespace

void DependencyInjector::registerKeyServices() {
    createKeyServices();
    keyServicesAhead = true;
}

void DependencyInjector::registerServices() {
    if (!std::exchange(keyServicesAhead, false)) createKeyServices();
    registerService(std::make_shared<ActivityMonitor>());

    auto colorSchemeDetector = std::make_shared<platform::ui::ColorSchemeDetector>();
    registerService(colorSchemeDetector);
    colorSchemeDetector->buildDetectorWindow();

    registerService(std::make_shared<RunningXcodeApp>());

    auto authContext = std::make_shared<AuthContext>();
    registerService(authContext);
    // The keyring is asked on its own thread; the holder gets the key when
    // it answers.
    platform::keychain::onKeyringThread([authContext] {
        auto key = Keychain::DEPRECATED_getApiKey();
        if (key) platform::MainQueue::async([authContext, key] { authContext->apiKey = *key; });
    });

    registerService(std::make_shared<LLMNetworker>());
    registerService(std::make_shared<CodeHighlighter>());
    registerService(std::make_shared<ThreadStore>());
    registerService(std::make_shared<ThreadLoader>());
    registerService(std::make_shared<ScreenshotManager>());
    registerService(std::make_shared<Shortcuts>());
    registerService(std::make_shared<ThreadManager>());
    registerService(std::make_shared<LLMManager>());
    registerService<HomeManager>(std::make_shared<HomeWindowManager>());
    registerService<ChatSetupWindowManager>(std::make_shared<ChatSetupWindow>());
}

}  // namespace quillo
