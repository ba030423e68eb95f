// A keyring that answers late: the daemon of a keyring of the test's own is
// stopped, so every call to it waits until it is let go. The chat asks it
// only off the main thread, waits for it only as long as its own bound on
// the manual clock, and keeps the answer it gives late.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "platform/core/logger.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/core/manual_time.hpp"
#include "platform/keychain/keychain.hpp"
#include "quillo/llm/llm_networker.hpp"
#include "shared/keychain.hpp"
#include "tests/fakes/chat_provider/fake_chat_provider.hpp"
#include "tests/support/private_keyring.hpp"
#include "tests/support/scratch.hpp"

namespace quillo {
namespace {

using Kind = StreamingCompletion::Status::Kind;

std::vector<OpenAIAPI::MessageRequest> question() {
    using Part = OpenAIAPI::ContentPart;
    return {{OpenAIAPI::MessageRequest::Role::user, {Part{Part::ContentType::text, "Hi", std::nullopt}}}};
}

class LateKeyring : public ::testing::Test {
protected:
    void SetUp() override {
        if (!keyring.ready()) GTEST_SKIP() << "no private keyring could be started here";
    }
    ~LateKeyring() override { answerAgain(); }

    void stop() { ASSERT_EQ(::kill(keyring.daemon(), SIGSTOP), 0); }
    void answerAgain() {
        if (keyring.ready()) ::kill(keyring.daemon(), SIGCONT);
    }
    // Moves the manual clock without waiting for the system to be still (the
    // keyring's thread is not) and runs what the main queue holds.
    void moveClock(double seconds) {
        time.clock().setNow(time.now() + platform::seconds(seconds));
        platform::MainQueue::runReady();
    }

    testing_support::PrivateKeyring keyring;
    platform::ManualTime time;
    platform::PrintCapture printed;
    fakes::FakeChatProvider provider;
    const std::string item = ChatProvider{provider.baseURL()}.keyItem();
};

TEST_F(LateKeyring, theMainThreadNeverWaitsAndTheLateAnswerIsKept) {
    // Stored by another program: nothing of it is known here yet.
    ASSERT_EQ(platform::keychain::add({item, std::string(Keychain::accessGroup)}, "sk-late"),
              platform::keychain::errSecSuccess);
    provider.setDefault(fakes::ChatReply::streamed({"Hello"}));
    LLMNetworker local(provider.baseURL());
    LLMNetworker cloud(ChatProvider::kDefaultBaseURL);
    stop();

    // Both return at once; neither request has gone out.
    auto toLocal = local.createStreamingCompletion(platform::Uuid::random(), question(), false);
    auto toCloud = cloud.createStreamingCompletion(platform::Uuid::random(), question(), false);
    ASSERT_TRUE(toLocal && toCloud);
    auto localStream = toLocal->streamingCompletion.get();
    auto cloudStream = toCloud->streamingCompletion.get();
    moveClock(Keychain::readBoundSeconds - 0.1);
    EXPECT_EQ(localStream->status.get().kind(), Kind::loading);
    EXPECT_EQ(cloudStream->status.get().kind(), Kind::loading);
    EXPECT_TRUE(provider.requests().empty());

    // At the bound, the key counts as absent for these requests: the cloud's
    // cannot go, the server of one's own is asked without one.
    moveClock(0.1);
    ASSERT_EQ(cloudStream->status.get().kind(), Kind::error);
    EXPECT_EQ(localizedDescription(cloudStream->status.get().failure()), "The keyring did not answer");
    EXPECT_TRUE(printed.contains("KeychainManager read: The keyring did not answer"));
    ASSERT_TRUE(time.runUntil([&] { return localStream->status.get().kind() == Kind::complete; }));
    ASSERT_EQ(provider.requests().size(), 1u);
    EXPECT_FALSE(provider.requests()[0].hasHeader("Authorization")) << "no key";

    // Its late answer is kept: the next request needs no call to the
    // keyring, which is stopped again.
    answerAgain();
    ASSERT_TRUE(time.runUntil([&] { return Keychain::kept(item) == Keychain::Answer{"sk-late", true}; }));
    stop();
    auto again = local.createStreamingCompletion(platform::Uuid::random(), question(), false);
    ASSERT_TRUE(time.runUntil([&] { return again->streamingCompletion.get()->status.get().kind() == Kind::complete; }));
    ASSERT_EQ(provider.requests().size(), 2u);
    EXPECT_EQ(provider.requests()[1].header("Authorization"), "Bearer sk-late");
    answerAgain();

    // Kept until the keyring says the item changed.
    std::vector<std::string> changed;
    auto watch = Keychain::keptAnswerChangedEvent().sink([&](const std::string& name) { changed.push_back(name); });
    ASSERT_EQ(platform::keychain::update({item, std::string(Keychain::accessGroup)}, "sk-changed"),
              platform::keychain::errSecSuccess);
    ASSERT_TRUE(time.runUntil([&] { return Keychain::kept(item) == Keychain::Answer{"sk-changed", true}; }));
    EXPECT_NE(std::find(changed.begin(), changed.end(), item), changed.end()) << "its readers are told";
    Keychain::remove(item);
}

}  // namespace
}  // namespace quillo
