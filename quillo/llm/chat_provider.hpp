#pragma once
// The chat provider: any server that speaks the chat-completions protocol.
// It is an address (the server's root), a model for text, a model for
// messages with images and a key stored in the Secret Service for that
// address alone. Kept in the standard defaults, and in memory: read once,
// then kept up to date with the file, so no reader waits on the disk;
// QUILLO_CHAT_BASE_URL and QUILLO_CHAT_MODEL (both models) override them for
// one run.
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/reactive.hpp"

namespace quillo {

struct ChatProvider {
    static constexpr const char* kDefaultBaseURL = "https://api.openai.com";
    // A current general model that reads text and images.
    static constexpr const char* kDefaultModel = "gpt-4.1";
    static constexpr const char* baseURLKey = "chatBaseURL";
    static constexpr const char* modelKey = "chatModel";
    static constexpr const char* visionModelKey = "chatVisionModel";
    static constexpr const char* baseURLEnvironment = "QUILLO_CHAT_BASE_URL";
    // Moves the cloud provider's address (to a local double in tests).
    static constexpr const char* cloudBaseURLEnvironment = "QUILLO_CLOUD_BASE_URL";
    static std::string cloudBaseURL();
    static constexpr const char* modelEnvironment = "QUILLO_CHAT_MODEL";

    std::string baseURL = kDefaultBaseURL;
    std::string model = kDefaultModel;
    std::string visionModel = kDefaultModel;

    // The defaults, then the environment's overrides.
    static ChatProvider current();
    // Keeps address and models in the defaults (normalised; an empty model
    // goes back to the default one), as the provider of the moment and as
    // the models remembered for that address, then sends changedEvent().
    // The image model follows the text model unless it is another one.
    // Seen at once by current() and remembered(); written to the file on a
    // thread of its own, in the order stored, and before the program ends.
    static void store(const ChatProvider& provider);
    // The models last stored for the address (the cloud's default ones for
    // the cloud); nothing for an address never stored.
    static std::optional<ChatProvider> remembered(const std::string& baseURL);
    // Sent on the storing thread after each store().
    static const platform::PassthroughSubject<>& changedEvent();

    // The server's root: trimmed, without trailing slashes or a final "/v1".
    static std::string normalizedBaseURL(std::string_view address);
    // Why the address cannot be used, said for the user; nothing when it can.
    static std::optional<std::string> addressProblem(const std::string& baseURL);

    // The cloud provider of the defaults, whose key is the item "openAIApiKey".
    bool isDefaultCloud() const;
    // The Secret Service item of this address's key: "openAIApiKey" for the
    // default cloud, else "openAIApiKey:" followed by the address's origin.
    std::string keyItem() const;
    // Without a key only the default cloud is known to refuse; another
    // server is asked without one.
    bool needsStoredKey() const { return isDefaultCloud(); }
    // The address's origin, which names what is stored for it.
    std::string storedName() const;
    // The host named in messages for the user.
    std::string host() const;
    // How the chat names the other side: the cloud's product name, else a
    // generic one.
    std::string assistantName() const;
    std::string composerPlaceholder() const;

    // Sent on the main thread when the provider refused a request for lack
    // of a (valid) key.
    static const platform::PassthroughSubject<>& keyRefusedEvent();
    // Sent on the main thread when an answer came back whole: the provider
    // took the request as it was sent.
    static const platform::PassthroughSubject<>& answerSucceededEvent();
};

}  // namespace quillo
