#include "quillo/llm/chat_provider.hpp"

#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "platform/core/task.hpp"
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

// The provider's settings in memory, so that reading them (for each row
// drawn, each message sent) never waits on the disk: read from the defaults
// once, then told of each change of them, by this process or another. What
// store() asks for is seen at once and wins over the file until it is
// written there, on a thread of its own.
class ProviderSettings {
public:
    // Every key of the provider's settings starts with it.
    static constexpr const char* kKeyPrefix = "chat";

    // Never destroyed: threads still running at exit may read it.
    static ProviderSettings& shared() {
        static auto* settings = new ProviderSettings();
        return *settings;
    }

    std::optional<std::string> string(const std::string& key) const {
        std::lock_guard lock(mutex_);
        if (auto it = pending_.find(key); it != pending_.end()) return it->second.value;
        if (auto it = stored_.find(key); it != stored_.end()) {
            if (auto* text = std::get_if<std::string>(&it->second)) return *text;
        }
        return std::nullopt;
    }

    // Each key to its text; a key without one is removed.
    using Changes = std::vector<std::pair<std::string, std::optional<std::string>>>;

    void store(Changes changes) {
        uint64_t generation;
        {
            std::lock_guard lock(mutex_);
            generation = ++stores_;
            for (const auto& [key, value] : changes) pending_[key] = {value, generation};
        }
        writer().async([this, changes = std::move(changes), generation] {
            auto& defaults = platform::UserDefaults::standard();
            for (const auto& [key, value] : changes) {
                if (value) {
                    defaults.set(key, *value);
                } else {
                    defaults.removeObject(key);
                }
            }
            // The file has told what it holds now; a later store's keys
            // still wait for their own write.
            std::lock_guard lock(mutex_);
            std::erase_if(pending_, [generation](const auto& entry) { return entry.second.generation == generation; });
        });
    }

private:
    struct Pending {
        std::optional<std::string> value;
        uint64_t generation = 0;
    };

    ProviderSettings() {
        observation_ = platform::UserDefaults::standard().observeValues(
            kKeyPrefix, [this](const platform::UserDefaults::Values& values) {
                std::lock_guard lock(mutex_);
                stored_ = values;
            });
    }

    // Destroyed at exit, once every write asked for is done.
    static platform::SerialQueue& writer() {
        static platform::SerialQueue queue("chat provider settings");
        return queue;
    }

    mutable std::mutex mutex_;
    platform::UserDefaults::Values stored_;
    std::map<std::string, Pending> pending_;
    uint64_t stores_ = 0;
    platform::AnyCancellable observation_;
};

}  // namespace

ChatProvider ChatProvider::current() {
    const auto& settings = ProviderSettings::shared();
    // Nothing stored: the cloud, where a run may have moved it.
    ChatProvider provider{cloudBaseURL()};
    if (auto stored = settings.string(baseURLKey); stored && !trimmed(*stored).empty()) {
        provider.baseURL = normalizedBaseURL(*stored);
    }
    if (auto stored = settings.string(modelKey); stored && !trimmed(*stored).empty()) provider.model = trimmed(*stored);
    provider.visionModel = provider.model;
    if (auto stored = settings.string(visionModelKey); stored && !trimmed(*stored).empty()) {
        provider.visionModel = trimmed(*stored);
    }
    if (auto address = environment(baseURLEnvironment)) provider.baseURL = normalizedBaseURL(*address);
    if (auto model = environment(modelEnvironment)) provider.model = provider.visionModel = *model;
    return provider;
}

void ChatProvider::store(const ChatProvider& provider) {
    const std::string typed = normalizedBaseURL(provider.baseURL);
    const std::string address = typed.empty() ? cloudBaseURL() : typed;
    const std::string model = trimmed(provider.model).empty() ? std::string(kDefaultModel) : trimmed(provider.model);
    const std::string vision = trimmed(provider.visionModel);
    const std::string stored = ChatProvider{address}.storedName();
    ProviderSettings::Changes changes{
        {baseURLKey, address}, {modelKey, model}, {std::string(modelKey) + ":" + stored, model}};
    // An image model of its own only when the user chose another one.
    for (const std::string& key : {std::string(visionModelKey), std::string(visionModelKey) + ":" + stored}) {
        changes.emplace_back(key, vision.empty() || vision == model ? std::nullopt : std::optional(vision));
    }
    ProviderSettings::shared().store(std::move(changes));
    changedEvent().send();
}

std::optional<ChatProvider> ChatProvider::remembered(const std::string& baseURL) {
    const auto& settings = ProviderSettings::shared();
    ChatProvider provider{normalizedBaseURL(baseURL)};
    const std::string stored = provider.storedName();
    auto model = settings.string(std::string(modelKey) + ":" + stored);
    if (!model || trimmed(*model).empty()) {
        if (!provider.isDefaultCloud()) return std::nullopt;
        model = kDefaultModel;
    }
    provider.model = provider.visionModel = trimmed(*model);
    if (auto vision = settings.string(std::string(visionModelKey) + ":" + stored); vision && !trimmed(*vision).empty()) {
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

const platform::PassthroughSubject<>& ChatProvider::answerSucceededEvent() {
    static const auto* subject = new platform::PassthroughSubject<>();
    return *subject;
}

}  // namespace quillo
