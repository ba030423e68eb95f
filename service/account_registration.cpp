#include "service/account_registration.hpp"

#include <cstdlib>

#include "platform/core/json.hpp"
#include "platform/core/task.hpp"
#include "platform/net/http.hpp"
#include "service/codeium.hpp"
#include "shared/keychain.hpp"
#include "shared/log_categories.hpp"

namespace quillo::registration {

namespace js = platform::json;

RegisterUserError::RegisterUserError(const std::string& detail) : platform::Error(kDomain, 1, detail) {}

std::string accountHost() {
    const char* host = std::getenv("QUILLO_ACCOUNT_HOST");
    return host && *host ? host : "https://api.codeium.com";
}

std::string registerUser(const std::string& token, const std::string& host) {
    platform::net::Request request;
    request.url = host + "/register_user/";
    request.method = "POST";
    request.headers.add("Content-Type", "application/json");
    request.timeout = platform::seconds(60);
    js::Json body = js::Json::object();
    body["firebase_id_token"] = token;
    request.body = body.dump();
    const auto result = platform::net::fetch(request);
    // Only the body decides, whatever the status.
    js::Json reply;
    try {
        reply = js::parse(result.body);
        auto key = js::require<std::string>(reply, "api_key");
        if (key.empty()) throw RegisterUserError("The account service issued no API key.");
        return key;
    } catch (const js::DecodingError& keyError) {
        std::string detail;
        try {
            detail = js::require<std::string>(reply, "detail");
        } catch (const js::DecodingError&) {
            throw keyError;
        }
        throw RegisterUserError(detail);
    }
}

std::string refreshApiKey(const std::string& token, const std::string& host,
                          const std::function<bool(const std::string& key)>& storeKey) {
    log::server().info("Codeium refreshApiKey");
    // A task of its own: a caller that gives up does not lose the key the
    // account service issues, it is stored all the same.
    return platform::Task<std::string>::run([token, host, storeKey] {
               const auto key = registerUser(token, host);
               // The key itself is never logged.
               log::server().info("Codeium successfully obtained API key");
               if (!storeKey(key)) {
                   log::server().error("Codeium failed to save api key to keychain");
                   throw CodeiumError(CodeiumError::Case::keychainFailure);
               }
               log::server().info("Codeium saved API key to keychain");
               return key;
           })
        .value();
}

std::string refreshApiKey(const std::string& token) {
    return refreshApiKey(token, accountHost(),
                         [](const std::string& key) { return Keychain::set(Keychain::codeiumApiKeyKey, key); });
}

}  // namespace quillo::registration
