#pragma once
// The system's two secrets, the chat provider's and the completion
// provider's API keys, as generic-password items of the shared access group,
// so the application and the service read and write the same items. A chat
// key that earlier versions kept without a group is read and, on first use,
// copied into the group. Diagnostic lines go to standard output and name the
// item only, never its value.
#include <optional>
#include <string>

#include "platform/core/reactive.hpp"
#include "platform/keychain/keychain.hpp"

namespace quillo {

class Keychain {
public:
    static constexpr const char* openAIApiKeyKey = "openAIApiKey";
    static constexpr const char* codeiumApiKeyKey = "codeiumApiKey";
    static constexpr const char* accessGroup = "X9QZ4RK2WT.com.tollwick.vrex";

    // Stores or replaces the item; true on success, and then the item's name
    // goes out on setKeyEvent() on the calling thread.
    static bool set(const std::string& key, const std::string& value);
    // The item's text; nothing when it is missing, unreadable or not UTF-8.
    static std::optional<std::string> get(const std::string& key);
    // The names of the items stored in this process.
    static const platform::PassthroughSubject<std::string>& setKeyEvent();

    // The chat key of earlier versions, stored without a group.
    static std::optional<std::string> DEPRECATED_getApiKey();
    static bool DEPRECATED_saveApiKey(const std::string& value);
};

// A readable text of a keychain status for the diagnostic lines.
std::string friendlyString(platform::keychain::Status status);

}  // namespace quillo
