#include "quillo/llm/chat_provider.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>

#include <nlohmann/json.hpp>

#include "platform/core/manual_time.hpp"
#include "platform/defaults/user_defaults.hpp"
#include "tests/support/polling.hpp"
#include "tests/support/scratch.hpp"

namespace quillo {
namespace {

using testing_support::ScopedEnv;

// Defaults of the test program's own, for every test here that uses them:
// the suite runs its tests at once, each in a process of its own, and a
// process makes the program's defaults once, where its first test to use
// them had them, so a process that runs several tests keeps them there.
std::string processConfigHome() {
    static const testing_support::TempDir folder;
    return folder.path().string();
}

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

// Stores are written on a thread of their own: settling waits for them.
TEST(ChatProvider, theDefaultsHoldTheProviderAndTheEnvironmentOverridesThemForOneRun) {
    ScopedEnv configHome("XDG_CONFIG_HOME", processConfigHome());
    platform::ManualTime time;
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
    ASSERT_TRUE(time.settle());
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
    ASSERT_TRUE(time.settle());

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
        ASSERT_TRUE(time.settle());
        EXPECT_EQ(defaults.stringForKey(ChatProvider::baseURLKey), "http://127.0.0.1:9");
    }
    for (const char* key : {ChatProvider::baseURLKey, ChatProvider::modelKey, ChatProvider::visionModelKey}) {
        defaults.removeObject(key);
    }
}

// Bytes this process has read from files, pipes and sockets so far.
size_t bytesRead() {
    std::ifstream io("/proc/self/io");
    std::string name;
    size_t value = 0;
    while (io >> name >> value) {
        if (name == "rchar:") return value;
    }
    return 0;
}

class ChatProviderInMemory : public ::testing::Test {
protected:
    ScopedEnv configHome{"XDG_CONFIG_HOME", processConfigHome()};
    ScopedEnv noAddress{ChatProvider::baseURLEnvironment, std::nullopt};
    ScopedEnv noModel{ChatProvider::modelEnvironment, std::nullopt};
    platform::ManualTime time;
};

// The provider is read for each row drawn and each message sent, on the main
// thread: from memory, not from the defaults file, which a hundred reads
// read less than a few times over (a change of the file may be read once).
TEST_F(ChatProviderInMemory, isReadFromMemoryNotFromTheFile) {
    auto& defaults = platform::UserDefaults::standard();
    ChatProvider::store({"http://localhost:8080", "qwen", "llava"});
    ASSERT_TRUE(time.settle());
    defaults.set("padding", platform::DefaultsData{std::string(512 * 1024, 'x')});
    defaults.flush();
    const size_t fileSize = std::filesystem::file_size(defaults.filePath());
    const size_t before = bytesRead();
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(ChatProvider::current().visionModel, "llava");
        EXPECT_EQ(ChatProvider::remembered("http://localhost:8080")->model, "qwen");
    }
    EXPECT_LT(bytesRead() - before, 5 * fileSize);
    defaults.removeObject("padding");
    for (const char* key : {ChatProvider::baseURLKey, ChatProvider::modelKey, ChatProvider::visionModelKey}) {
        defaults.removeObject(key);
    }
}

// Storing waits for no writer of the defaults: with the file's lock held by
// another, store() returns at once and the provider reads as stored; the
// file gets it once the lock is free, and a later change of the file is read
// as well.
TEST_F(ChatProviderInMemory, storingWaitsForNoWriterOfTheFileAndIsSeenAtOnce) {
    auto& defaults = platform::UserDefaults::standard();
    defaults.set(ChatProvider::baseURLKey, "http://localhost:7070");
    defaults.flush();
    const int lock = ::open((defaults.filePath().string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    auto storing = std::async(std::launch::async, [] { ChatProvider::store({"http://localhost:8181", "held", "seen"}); });
    const bool returned = storing.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    const ChatProvider now = ChatProvider::current();
    const auto remembered = ChatProvider::remembered("http://localhost:8181");
    std::ifstream file(defaults.filePath());
    const auto inFile = nlohmann::json::parse(file, nullptr, false).value(ChatProvider::baseURLKey, std::string());
    ::close(lock);
    storing.wait();
    EXPECT_TRUE(returned) << "store() waited for the lock of the defaults file";
    EXPECT_EQ(now.baseURL, "http://localhost:8181");
    EXPECT_EQ(now.model, "held");
    EXPECT_EQ(now.visionModel, "seen");
    ASSERT_TRUE(remembered);
    EXPECT_EQ(remembered->visionModel, "seen");
    EXPECT_EQ(inFile, "http://localhost:7070") << "written while another held the lock";

    ASSERT_TRUE(time.settle());
    platform::UserDefaults again(defaults.suiteName());
    EXPECT_EQ(again.stringForKey(ChatProvider::baseURLKey), "http://localhost:8181");
    EXPECT_EQ(again.stringForKey(std::string(ChatProvider::visionModelKey) + ":http://localhost:8181"), "seen");
    defaults.set(ChatProvider::modelKey, "changed");
    EXPECT_EQ(ChatProvider::current().model, "changed");
    for (const char* key : {ChatProvider::baseURLKey, ChatProvider::modelKey, ChatProvider::visionModelKey}) {
        defaults.removeObject(key);
    }
}

// Two stores in a row: once the first is written, the second still reads as
// stored while its own write goes on, and the file ends with it.
TEST_F(ChatProviderInMemory, aSecondStoreReadsAsStoredWhileTheFirstIsWritten) {
    auto& defaults = platform::UserDefaults::standard();
    ChatProvider::current();  // the provider's settings follow the file before the test does
    // The write of the second store, held at its first key: the first
    // write has ended by then.
    std::promise<void> letGo;
    const std::shared_future<void> goOn = letGo.get_future().share();
    std::atomic<bool> held = false;
    auto holding = defaults.observeValues(ChatProvider::baseURLKey, [&](const platform::UserDefaults::Values& values) {
        auto it = values.find(ChatProvider::baseURLKey);
        if (it == values.end() || it->second != platform::DefaultsValue{std::string("http://localhost:8282")}) return;
        if (held.exchange(true)) return;
        goOn.wait_for(std::chrono::seconds(20));
    });
    ChatProvider::store({"http://localhost:8181", "first", "first-vision"});
    ChatProvider::store({"http://localhost:8282", "second", "second-vision"});
    const bool reached = testing_support::eventually([&] { return held.load(); });
    const ChatProvider meanwhile = ChatProvider::current();
    letGo.set_value();
    ASSERT_TRUE(reached);
    EXPECT_EQ(meanwhile.baseURL, "http://localhost:8282");
    EXPECT_EQ(meanwhile.model, "second");
    EXPECT_EQ(meanwhile.visionModel, "second-vision");
    EXPECT_EQ(ChatProvider::remembered("http://localhost:8282")->visionModel, "second-vision");

    ASSERT_TRUE(time.settle());
    holding.cancel();
    EXPECT_EQ(defaults.stringForKey(ChatProvider::modelKey), "second");
    EXPECT_EQ(ChatProvider::current().visionModel, "second-vision");
    for (const char* key : {ChatProvider::baseURLKey, ChatProvider::modelKey, ChatProvider::visionModelKey}) {
        defaults.removeObject(key);
    }
}

}  // namespace
}  // namespace quillo
