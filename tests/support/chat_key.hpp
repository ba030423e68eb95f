#pragma once
// The chat provider's key in the keyring of the test session.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/keychain/keychain.hpp"
#include "shared/keychain.hpp"

namespace testing_support {

// Stores the key; with nothing, removes it both from the shared group and
// from where earlier versions kept it, so that no key is found.
inline void setChatKey(const std::optional<std::string>& key) {
    using quillo::Keychain;
    if (key) {
        ASSERT_TRUE(Keychain::set(Keychain::openAIApiKeyKey, *key));
    } else {
        platform::keychain::remove({Keychain::openAIApiKeyKey, std::string(Keychain::accessGroup)});
        platform::keychain::remove({Keychain::openAIApiKeyKey, std::nullopt});
    }
}

}  // namespace testing_support
