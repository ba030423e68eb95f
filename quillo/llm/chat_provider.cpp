#include "quillo/llm/chat_provider.hpp"

#include <cstdlib>

#include "platform/defaults/user_defaults.hpp"
#include "platform/net/url.hpp"
#include "shared/keychain.hpp"

namespace quillo {

namespace {

std::string trimmed(std::string_view text) {
    const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return std::string(text);
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || trimmed(value).empty()) return std::nullopt;
    return trimmed(value);
}

}  // namespace

ChatProvider ChatProvider::current() {
    auto& defaults = platform::UserDefaults::standard();
    ChatProvider provider;
    if (auto stored = defaults.stringForKey(baseURLKey); stored && !trimmed(*stored).empty()) {
        provider.baseURL = normalizedBaseURL(*stored);
    }
    if (auto stored = defaults.stringForKey(modelKey); stored && !trimmed(*stored).empty()) provider.model = trimmed(*stored);
    if (auto stored = defaults.stringForKey(visionModelKey); stored && !trimmed(*stored).empty()) {
        provider.visionModel = trimmed(*stored);
    }
    if (auto address = environment(baseURLEnvironment)) provider.baseURL = normalizedBaseURL(*address);
    if (auto model = environment(modelEnvironment)) provider.model = provider.visionModel = *model;
    return provider;
}

void ChatProvider::store(const ChatProvider& provider) {
    auto& defaults = platform::UserDefaults::standard();
    const std::string address = normalizedBaseURL(provider.baseURL);
    defaults.set(baseURLKey, address.empty() ? std::string(kDefaultBaseURL) : address);
    const std::string model = trimmed(provider.model);
    defaults.set(modelKey, model.empty() ? std::string(kDefaultModel) : model);
    const std::string vision = trimmed(provider.visionModel);
    defaults.set(visionModelKey, vision.empty() ? std::string(kDefaultModel) : vision);
}

std::string ChatProvider::normalizedBaseURL(std::string_view address) {
    std::string url = trimmed(address);
    for (;;) {
        if (url.ends_with("/")) {
            url.pop_back();
        } else if (url.ends_with("/v1")) {
            url.resize(url.size() - 3);
        } else {
            break;
        }
    }
    return url;
}

std::optional<std::string> ChatProvider::addressProblem(const std::string& baseURL) {
    using platform::net::URLError;
    const std::string url = normalizedBaseURL(baseURL);
    if (url.empty()) return "Enter the address of the chat server, for example http://localhost:8080.";
    const auto refused = platform::net::checkURL(url);
    if (!refused) return std::nullopt;
    if (*refused == URLError::insecureConnectionRefused) {
        return "The address must start with https://. Plain http:// is only for a server on this computer "
               "(localhost, 127.0.0.1 or ::1).";
    }
    return "\"" + url + "\" is not a web address. Enter one like https://example.com or http://localhost:8080.";
}

bool ChatProvider::isDefaultCloud() const {
    return platform::net::originOf(normalizedBaseURL(baseURL)) == platform::net::originOf(kDefaultBaseURL);
}

std::string ChatProvider::keyItem() const {
    if (isDefaultCloud()) return Keychain::openAIApiKeyKey;
    const std::string origin = platform::net::originOf(normalizedBaseURL(baseURL));
    return std::string(Keychain::openAIApiKeyKey) + ":" + (origin.empty() ? normalizedBaseURL(baseURL) : origin);
}

std::optional<std::string> ChatProvider::storedKey() const { return Keychain::get(keyItem()); }

std::string ChatProvider::host() const {
    const std::string origin = platform::net::originOf(normalizedBaseURL(baseURL));
    if (origin.empty()) return normalizedBaseURL(baseURL);
    std::string host = origin.substr(origin.find("://") + 3);
    // The default port says nothing to the user.
    if (auto colon = host.rfind(':'); colon != std::string::npos) {
        const std::string port = host.substr(colon + 1);
        if ((origin.starts_with("https:") && port == "443") || (origin.starts_with("http:") && port == "80")) {
            host.resize(colon);
        }
    }
    return host;
}

std::string ChatProvider::assistantName() const { return isDefaultCloud() ? "ChatGPT" : "Assistant"; }

std::string ChatProvider::composerPlaceholder() const {
    return isDefaultCloud() ? "Message ChatGPT..." : "Message the assistant...";
}

const platform::PassthroughSubject<>& ChatProvider::keyRefusedEvent() {
    static const auto* subject = new platform::PassthroughSubject<>();
    return *subject;
}

}  // namespace quillo
