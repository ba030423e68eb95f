#include "quillo/llm/chat_provider.hpp"

#include <gtest/gtest.h>

#include "platform/defaults/user_defaults.hpp"
#include "tests/support/scratch.hpp"

namespace quillo {
namespace {

using testing_support::ScopedEnv;

TEST(ChatProvider, theAddressIsTheServersRootWithOrWithoutV1) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://api.openai.com", "https://api.openai.com"},
        {" https://api.openai.com/v1\n", "https://api.openai.com"},
        {"http://localhost:8080/v1/", "http://localhost:8080"},
        {"http://127.0.0.1:11434/", "http://127.0.0.1:11434"},
        {"https://example.com/openai/v1", "https://example.com/openai"},
        {"https://example.com/v1/v1", "https://example.com"},
        {"https://example.com/v10", "https://example.com/v10"},
    };
    for (const auto& [typed, root] : cases) EXPECT_EQ(ChatProvider::normalizedBaseURL(typed), root) << typed;
}

TEST(ChatProvider, plainHttpOnlyToThisComputer) {
    const std::pair<const char*, bool> cases[] = {
        {"https://api.openai.com", true},
        {"https://192.168.1.20:8443", true},
        {"http://localhost:8080", true},
        {"http://127.0.0.1:11434/v1", true},
        {"http://127.8.9.10", true},
        {"http://[::1]:1234", true},
        {"http://192.168.1.20:8080", false},
        {"http://chat.example.com", false},
        {"http://127.0.0.1.example.com", false},
        {"ftp://localhost", false},
        {"localhost:8080", false},
        {"", false},
    };
    for (const auto& [address, usable] : cases) {
        auto problem = ChatProvider::addressProblem(address);
        EXPECT_EQ(!problem, usable) << address << ": " << problem.value_or("");
    }
    EXPECT_EQ(*ChatProvider::addressProblem("http://chat.example.com"),
              "The address must start with https://. Plain http:// is only for a server on this computer "
              "(localhost, 127.0.0.1 or ::1).");
}

TEST(ChatProvider, eachAddressHasAKeyItemOfItsOwnAndTheCloudKeepsTheOldOne) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://api.openai.com", "openAIApiKey"},
        {"https://api.openai.com/v1/", "openAIApiKey"},
        {"https://API.openai.com:443", "openAIApiKey"},
        {"http://api.openai.com", "openAIApiKey:http://api.openai.com:80"},
        {"http://localhost:8080/v1", "openAIApiKey:http://localhost:8080"},
        {"https://example.com/openai", "openAIApiKey:https://example.com:443"},
    };
    for (const auto& [address, item] : cases) {
        ChatProvider provider{address};
        EXPECT_EQ(provider.keyItem(), item) << address;
        EXPECT_EQ(provider.needsStoredKey(), std::string(item) == "openAIApiKey") << address;
    }
    EXPECT_EQ(ChatProvider{"https://api.openai.com"}.host(), "api.openai.com");
    EXPECT_EQ(ChatProvider{"http://localhost:8080/v1"}.host(), "localhost:8080");
    EXPECT_EQ(ChatProvider{"http://localhost:80"}.host(), "localhost");
}

TEST(ChatProvider, theDefaultsHoldTheProviderAndTheEnvironmentOverridesThemForOneRun) {
    ScopedEnv noAddress(ChatProvider::baseURLEnvironment, std::nullopt);
    ScopedEnv noModel(ChatProvider::modelEnvironment, std::nullopt);
    auto& defaults = platform::UserDefaults::standard();
    for (const char* key : {ChatProvider::baseURLKey, ChatProvider::modelKey, ChatProvider::visionModelKey}) {
        defaults.removeObject(key);
    }
    ChatProvider fresh = ChatProvider::current();
    EXPECT_EQ(fresh.baseURL, "https://api.openai.com");
    EXPECT_EQ(fresh.model, ChatProvider::kDefaultModel);
    EXPECT_EQ(fresh.visionModel, ChatProvider::kDefaultModel);

    ChatProvider::store({"http://localhost:8080/v1/", " qwen ", ""});
    EXPECT_EQ(defaults.stringForKey(ChatProvider::baseURLKey), "http://localhost:8080");
    ChatProvider stored = ChatProvider::current();
    EXPECT_EQ(stored.baseURL, "http://localhost:8080");
    EXPECT_EQ(stored.model, "qwen");
    EXPECT_EQ(stored.visionModel, "qwen") << "an image model never set follows the text model";
    ChatProvider::store({"http://localhost:8080", "qwen", "llava"});
    EXPECT_EQ(ChatProvider::current().visionModel, "llava");
    ChatProvider::store({"http://localhost:9090", "other", "other"});
    EXPECT_EQ(ChatProvider::current().visionModel, "other");
    // Each address keeps its own models.
    auto remembered = ChatProvider::remembered("http://localhost:8080/v1");
    ASSERT_TRUE(remembered);
    EXPECT_EQ(remembered->model, "qwen");
    EXPECT_EQ(remembered->visionModel, "llava");
    EXPECT_FALSE(ChatProvider::remembered("http://localhost:7070"));
    EXPECT_EQ(ChatProvider::remembered(ChatProvider::kDefaultBaseURL)->model, ChatProvider::kDefaultModel);
    ChatProvider::store({"http://localhost:8080/v1/", " qwen ", ""});

    {
        ScopedEnv address(ChatProvider::baseURLEnvironment, "http://127.0.0.1:9000/v1");
        ScopedEnv model(ChatProvider::modelEnvironment, "tiny");
        ChatProvider run = ChatProvider::current();
        EXPECT_EQ(run.baseURL, "http://127.0.0.1:9000");
        EXPECT_EQ(run.model, "tiny");
        EXPECT_EQ(run.visionModel, "tiny");
        EXPECT_EQ(defaults.stringForKey(ChatProvider::baseURLKey), "http://localhost:8080") << "nothing stored";
    }

    // Where the cloud is moved for one run (tests and benches point it at a
    // local double), a user who set nothing up talks to the moved cloud.
    {
        ScopedEnv cloud(ChatProvider::cloudBaseURLEnvironment, "http://127.0.0.1:9/v1");
        defaults.removeObject(ChatProvider::baseURLKey);
        const ChatProvider moved = ChatProvider::current();
        EXPECT_EQ(moved.baseURL, "http://127.0.0.1:9");
        EXPECT_TRUE(moved.needsStoredKey());
        ChatProvider::store({"", "", ""});
        EXPECT_EQ(defaults.stringForKey(ChatProvider::baseURLKey), "http://127.0.0.1:9");
    }
    for (const char* key : {ChatProvider::baseURLKey, ChatProvider::modelKey, ChatProvider::visionModelKey}) {
        defaults.removeObject(key);
    }
}

}  // namespace
}  // namespace quillo
