#pragma once
// The metadata every language-server request carries: editor names, the
// user's API key, a session identifier and a request number.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/error.hpp"
#include "service/wire_format.hpp"

namespace quillo {

// The language-server release the installer fetches and the metadata names.
inline constexpr const char* languageServerVersion = "1.6.6";

class CodeiumAuthProvider {
public:
    virtual ~CodeiumAuthProvider() = default;
    // Request number 0; the counter is left alone.
    virtual wire::Metadata getHeartbeatMetadata() = 0;
    // The next request number.
    virtual wire::Metadata getMetadata() = 0;
};

class CodeiumAuthError : public platform::Error {
public:
    static constexpr const char* kDomain = "CodeiumAuth.CodeiumAuthError";
    enum class Case { noAPIKey };
    explicit CodeiumAuthError(Case value = Case::noAPIKey);
};

class CodeiumAuth final : public CodeiumAuthProvider {
public:
    // Reads the stored API key, or nothing.
    using KeySource = std::function<std::optional<std::string>()>;
    explicit CodeiumAuth(KeySource keySource);

    wire::Metadata getHeartbeatMetadata() override;
    wire::Metadata getMetadata() override;
    const std::string& sessionId() const { return sessionId_; }

private:
    std::string apiKeyLocked();
    wire::Metadata metadata(const std::string& key, uint64_t requestId) const;

    KeySource keySource_;
    const std::string sessionId_;
    std::mutex mutex_;
    uint64_t requestId_ = 0;
    std::optional<std::string> apiKey_;  // the first key read is kept for the process's life
};

}  // namespace quillo
