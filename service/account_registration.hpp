#pragma once
// Exchanges the sign-in token from the provider's web page for a completion
// API key at the provider's account service, and stores the key.
#include <functional>
#include <string>

#include "platform/core/error.hpp"

namespace quillo::registration {

// The account service's refusal; its description is the service's "detail".
class RegisterUserError : public platform::Error {
public:
    static constexpr const char* kDomain = "Codeium.RegisterUserErrorResponseBody";
    explicit RegisterUserError(const std::string& detail);
};

// The account service's scheme and host; a setting of the environment
// (QUILLO_ACCOUNT_HOST), with the provider's own as the default.
std::string accountHost();

// POST {"firebase_id_token": token} to <host>/register_user/; the key, or the
// service's refusal, or the transport's or the decoding's error. A reply with
// an empty key is a refusal too.
std::string registerUser(const std::string& token, const std::string& host);

// Registers and stores the key with `storeKey` (false: keychainFailure).
std::string refreshApiKey(const std::string& token, const std::string& host,
                          const std::function<bool(const std::string& key)>& storeKey);

// The same against the configured account service, storing the key in the
// shared keychain item "codeiumApiKey".
std::string refreshApiKey(const std::string& token);

}  // namespace quillo::registration
