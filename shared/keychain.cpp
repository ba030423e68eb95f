#include "shared/keychain.hpp"

#include "platform/core/logger.hpp"
#include "platform/core/text.hpp"

namespace quillo {

namespace kc = platform::keychain;

namespace {

kc::Query baseQuery(const std::string& key) { return kc::Query{key, std::string(Keychain::accessGroup)}; }

kc::Query legacyQuery() { return kc::Query{Keychain::openAIApiKeyKey, std::nullopt}; }

std::optional<std::string> readText(const kc::Query& query) {
    std::string data;
    if (kc::copyMatching(query, &data) != kc::errSecSuccess) return std::nullopt;
    if (!platform::text::isValidUtf8(data)) return std::nullopt;
    return data;
}

// Adds the item when it is missing, updates it when it exists, and touches
// nothing on any other answer of the existence test.
bool addOrUpdate(const kc::Query& query, const std::string& data, const std::string& prefix) {
    const kc::Status exists = kc::copyMatching(query);
    if (exists == kc::errSecItemNotFound) {
        const kc::Status status = kc::add(query, data);
        platform::printLine(prefix + ": addStatus = " + friendlyString(status));
        return status == kc::errSecSuccess;
    }
    if (exists == kc::errSecSuccess) {
        const kc::Status status = kc::update(query, data);
        platform::printLine(prefix + ": updateStatus = " + friendlyString(status));
        return status == kc::errSecSuccess;
    }
    platform::printLine(prefix + ": error = " + friendlyString(exists));
    return false;
}

}  // namespace

std::string friendlyString(kc::Status status) {
    // Success has a message too ("No error."); it is not an error.
    if (status == kc::errSecSuccess) return "Keychain Success";
    if (auto message = kc::copyErrorMessage(status)) return "Keychain Error: " + *message;
    return "Keychain Unknown Error: " + std::to_string(status);
}

const platform::PassthroughSubject<std::string>& Keychain::setKeyEvent() {
    static const auto* subject = new platform::PassthroughSubject<std::string>();
    return *subject;
}

bool Keychain::set(const std::string& key, const std::string& value) {
    platform::printLine("KeychainManager add key=" + key);
    const bool ok = addOrUpdate(baseQuery(key), value, "KeychainManager add");
    if (ok) setKeyEvent().send(key);
    return ok;
}

std::optional<std::string> Keychain::get(const std::string& key) {
    std::string data;
    const kc::Status status = kc::copyMatching(baseQuery(key), &data);
    if (status == kc::errSecSuccess) {
        if (!platform::text::isValidUtf8(data)) return std::nullopt;
        return data;
    }
    // Only a missing shared item falls back: after any other failure (no
    // keyring, a locked one) the legacy key may be older than the shared one.
    if (status != kc::errSecItemNotFound || key != openAIApiKeyKey) return std::nullopt;
    auto legacy = DEPRECATED_getApiKey();
    if (legacy) set(openAIApiKeyKey, *legacy);
    return legacy;
}

std::optional<std::string> Keychain::DEPRECATED_getApiKey() { return readText(legacyQuery()); }

bool Keychain::DEPRECATED_saveApiKey(const std::string& value) {
    platform::printLine("KeychainManager saveApiKey");
    return addOrUpdate(legacyQuery(), value, "KeychainManager saveApiKey");
}

}  // namespace quillo
