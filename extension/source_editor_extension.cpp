#include "extension/source_editor_extension.hpp"

#include "platform/core/task.hpp"
#include "shared/halvane_client.hpp"
#include "shared/log_categories.hpp"
#include "shared/preferences.hpp"

namespace quillo {

void SourceEditorExtension::extensionDidFinishLaunching() {
    log::ext().info("Extension extensionDidFinishLaunching v11");
    platform::Task<>::run([] {
        auto proxy = HalvaneClient::shared().getProxy();
        if (!proxy) return;
        proxy->performCalculation(3, 5, [](int64_t sum) {
            log::ext().info("Extension reply from XPC performCalculation = %ld", static_cast<long>(sum));
        });
    });
    // Never set back to false: the flag says the editor has loaded us once.
    if (!Preferences::isExtensionInstalled()) {
        log::ext().info("Extension isExtensionInstalled set to true");
        Preferences::setIsExtensionInstalled(true);
        // On disk now: the program ends past the exit handlers that would
        // write it later.
        Preferences::sharedDefaults().flush();
    }
}

}  // namespace quillo
