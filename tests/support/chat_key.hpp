#pragma once
// The chat provider's key in the keyring of the test session.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/keychain/keychain.hpp"
#include "shared/keychain.hpp"

namespace testing_support {

// Stores the key in the item (the cloud provider's by default; another
// address has an item of its own); with nothing, removes it both from the
// shared group and from where earlier versions kept it, so that no key is
// found.
inline void setChatKey(const std::optional<std::string>& key,
                       const std::string& item = quillo::Keychain::openAIApiKeyKey) {
    using quillo::Keychain;
    if (key) {
        ASSERT_TRUE(Keychain::set(item, *key));
    } else {
        Keychain::remove(item);
        platform::keychain::remove({item, std::nullopt});
    }
}

}  // namespace testing_support
