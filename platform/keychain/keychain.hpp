#pragma once
// platform/keychain: secrets in the desktop's Secret Service, nowhere else.
//
// Generic-password items in the Secret Service (libsecret), in the shape of
// the platform's keychain calls: each returns a status code with the
// keychain's values. An item is named by its account and, for shared items,
// an access group; an item without a group is a login-keychain item of its
// own kind. There is no fallback store: when no Secret Service answers, every
// call fails with errSecNotAvailable and the log says that no keyring is
// available. Secrets are never logged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::keychain {

using Status = int32_t;
inline constexpr Status errSecSuccess = 0;
inline constexpr Status errSecParam = -50;
inline constexpr Status errSecNotAvailable = -25291;
inline constexpr Status errSecDuplicateItem = -25299;
inline constexpr Status errSecItemNotFound = -25300;
inline constexpr Status errSecInteractionNotAllowed = -25308;  // the keyring is locked

struct Query {
    std::string account;
    std::optional<std::string> accessGroup;  // none: the login keychain's item
};

// Reads the item's data into `data` when given.
Status copyMatching(const Query& query, std::string* data = nullptr);
// Adds an item; errSecDuplicateItem when it exists.
Status add(const Query& query, std::string_view data);
// Replaces the data of an existing item; errSecItemNotFound when there is none.
Status update(const Query& query, std::string_view data);
Status remove(const Query& query);

// The message text of a status, when the keychain has one.
std::optional<std::string> copyErrorMessage(Status status);

}  // namespace platform::keychain
