#pragma once
// The system's two secrets, the chat provider's and the completion
// provider's API keys, as generic-password items of the shared access group,
// so the application and the service read and write the same items. A chat
// key that earlier versions kept without a group is read and, on first use,
// copied into the group. Diagnostic lines go to standard output and name the
// item only, never its value.
//
// A reader that must not wait (the main thread) reads through read(): the
// keyring is asked on its own thread, the answer (a text or none) is kept
// until the keyring says its items changed or an item is stored or removed
// here, and a keyring that does not answer within readBoundSeconds counts
// as having no item for that reader.
#include <functional>
#include <optional>
#include <string>

#include "platform/core/reactive.hpp"
#include "platform/keychain/keychain.hpp"

namespace quillo {

class Keychain {
public:
    static constexpr const char* openAIApiKeyKey = "openAIApiKey";
    static constexpr const char* codeiumApiKeyKey = "codeiumApiKey";
    static constexpr const char* accessGroup = "X9QZ4RK2WT.com.tollwick.vrex";

    // How long a reader waits for the keyring, on the current clock.
    static constexpr double readBoundSeconds = 3.0;
    static constexpr const char* noAnswerText = "The keyring did not answer";

    // Stores or replaces the item; true on success, and then the item's name
    // goes out on setKeyEvent() on the calling thread.
    static bool set(const std::string& key, const std::string& value);
    // The same, with the keyring's status: errSecNotAvailable when no
    // keyring answers.
    static platform::keychain::Status store(const std::string& key, const std::string& value);
    // Removes the item (the chat key also from where earlier versions kept it).
    static void remove(const std::string& key);
    // The item's text; nothing when it is missing, unreadable or not UTF-8.
    // Waits for the keyring as long as it takes: never on the main thread.
    static std::optional<std::string> get(const std::string& key);
    // The names of the items stored in this process.
    static const platform::PassthroughSubject<std::string>& setKeyEvent();

    // What a reader learnt of an item: its text, or none; `answered` is
    // false when the keyring gave nothing within the bound.
    struct Answer {
        std::optional<std::string> value;
        bool answered = true;
        bool operator==(const Answer&) const = default;
    };
    // Runs `done` on the main queue with the kept answer, or with the
    // keyring's, asked on its own thread; after readBoundSeconds without one,
    // with an unanswered Answer. The read goes on and its answer is kept.
    static void read(const std::string& key, std::function<void(const Answer&)> done);
    // The same for a worker thread, which waits for the answer (at most the
    // bound).
    static Answer readWaiting(const std::string& key);
    // The kept answer, if there is one; never asks the keyring.
    static std::optional<Answer> kept(const std::string& key);
    // The names of items whose kept answer changed because the keyring said
    // its items changed, or came after a reader's bound; sent on the main
    // queue.
    static const platform::PassthroughSubject<std::string>& keptAnswerChangedEvent();

    // The chat key of earlier versions, stored without a group.
    static std::optional<std::string> DEPRECATED_getApiKey();
    static bool DEPRECATED_saveApiKey(const std::string& value);
};

// A readable text of a keychain status for the diagnostic lines.
std::string friendlyString(platform::keychain::Status status);

}  // namespace quillo
