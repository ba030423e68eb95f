#include "service/codeium_auth.hpp"

#include "platform/core/uuid.hpp"

namespace quillo {

CodeiumAuthError::CodeiumAuthError(Case value)
    : platform::Error(kDomain, static_cast<int64_t>(value),
                      "The operation couldn\u2019t be completed. (CodeiumAuth.CodeiumAuthError error 0.)") {}

CodeiumAuth::CodeiumAuth(KeySource keySource)
    : keySource_(std::move(keySource)), sessionId_(platform::Uuid::random().uuidString()) {}

std::string CodeiumAuth::apiKeyLocked() {
    if (apiKey_) return *apiKey_;
    auto key = keySource_ ? keySource_() : std::nullopt;
    if (!key || key->empty()) throw CodeiumAuthError();
    apiKey_ = *key;
    return *key;
}

wire::Metadata CodeiumAuth::metadata(const std::string& key, uint64_t requestId) const {
    return {"xcode", "15.0.1", languageServerVersion, key, sessionId_, requestId};
}

wire::Metadata CodeiumAuth::getHeartbeatMetadata() {
    std::lock_guard lock(mutex_);
    return metadata(apiKeyLocked(), 0);
}

wire::Metadata CodeiumAuth::getMetadata() {
    std::lock_guard lock(mutex_);
    auto key = apiKeyLocked();
    return metadata(key, ++requestId_);
}

}  // namespace quillo
