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
    // Nothing stored: the cloud, where a run may have moved it.
    ChatProvider provider{cloudBaseURL()};
    if (auto stored = defaults.stringForKey(baseURLKey); stored && !trimmed(*stored).empty()) {
        provider.baseURL = normalizedBaseURL(*stored);
    }
    if (auto stored = defaults.stringForKey(modelKey); stored && !trimmed(*stored).empty()) provider.model = trimmed(*stored);
    provider.visionModel = provider.model;
    if (auto stored = defaults.stringForKey(visionModelKey); stored && !trimmed(*stored).empty()) {
        provider.visionModel = trimmed(*stored);
    }
    if (auto address = environment(baseURLEnvironment)) provider.baseURL = normalizedBaseURL(*address);
    if (auto model = environment(modelEnvironment)) provider.model = provider.visionModel = *model;
    return provider;
}

void ChatProvider::store(const ChatProvider& provider) {
    auto& defaults = platform::UserDefaults::standard();
    const std::string typed = normalizedBaseURL(provider.baseURL);
    const std::string address = typed.empty() ? cloudBaseURL() : typed;
    defaults.set(baseURLKey, address);
    const std::string model = trimmed(provider.model).empty() ? std::string(kDefaultModel) : trimmed(provider.model);
    const std::string vision = trimmed(provider.visionModel);
    const std::string stored = ChatProvider{address}.storedName();
    defaults.set(modelKey, model);
    defaults.set(std::string(modelKey) + ":" + stored, model);
    // An image model of its own only when the user chose another one.
    for (const std::string& key : {std::string(visionModelKey), std::string(visionModelKey) + ":" + stored}) {
        if (vision.empty() || vision == model) {
            defaults.removeObject(key);
        } else {
            defaults.set(key, vision);
        }
    }
    changedEvent().send();
}

std::optional<ChatProvider> ChatProvider::remembered(const std::string& baseURL) {
    auto& defaults = platform::UserDefaults::standard();
    ChatProvider provider{normalizedBaseURL(baseURL)};
    const std::string stored = provider.storedName();
    auto model = defaults.stringForKey(std::string(modelKey) + ":" + stored);
    if (!model || trimmed(*model).empty()) {
        if (!provider.isDefaultCloud()) return std::nullopt;
        model = kDefaultModel;
    }
    provider.model = provider.visionModel = trimmed(*model);
    if (auto vision = defaults.stringForKey(std::string(visionModelKey) + ":" + stored); vision && !trimmed(*vision).empty()) {
        provider.visionModel = trimmed(*vision);
    }
    return provider;
}

const platform::PassthroughSubject<>& ChatProvider::changedEvent() {
    static const auto* subject = new platform::PassthroughSubject<>();
    return *subject;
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

std::string ChatProvider::cloudBaseURL() {
    return normalizedBaseURL(environment(cloudBaseURLEnvironment).value_or(kDefaultBaseURL));
}

bool ChatProvider::isDefaultCloud() const {
    return platform::net::originOf(normalizedBaseURL(baseURL)) == platform::net::originOf(cloudBaseURL());
}

std::string ChatProvider::storedName() const {
    const std::string origin = platform::net::originOf(normalizedBaseURL(baseURL));
    return origin.empty() ? normalizedBaseURL(baseURL) : origin;
}

std::string ChatProvider::keyItem() const {
    if (isDefaultCloud()) return Keychain::openAIApiKeyKey;
    return std::string(Keychain::openAIApiKeyKey) + ":" + storedName();
}

std::string ChatProvider::host() const {
    const std::string host = platform::net::hostOf(normalizedBaseURL(baseURL));
    return host.empty() ? normalizedBaseURL(baseURL) : host;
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
