#include <gtest/gtest.h>

#include "quillo/onboarding/autocomplete_feature_setup_view_model.hpp"
#include "quillo/onboarding/chat_gpt_setup_view_model.hpp"
#include "tests/fakes/account_server/account_server.hpp"
#include "tests/fakes/chat_provider/fake_chat_provider.hpp"
#include "tests/quillo/onboarding/onboarding_fixture.hpp"
#include "tests/support/closed_port.hpp"
#include "tests/support/scratch.hpp"

namespace quillo {
namespace {

constexpr const char* kPrefix = AutocompleteFeatureSetupViewModel::errorPrefix;

class CompletionSetup : public OnboardingFixture {
protected:
    fakes::AccountServer account;
    testing_support::ScopedEnv host_{"QUILLO_ACCOUNT_HOST", account.baseUrl()};
    std::shared_ptr<AutocompleteFeatureSetupViewModel> model = makeModel();

    std::shared_ptr<AutocompleteFeatureSetupViewModel> makeModel() {
        auto made = std::make_shared<AutocompleteFeatureSetupViewModel>();
        time.settle();
        return made;
    }
};

TEST_F(CompletionSetup, aTokenIsExchangedTrimmedForAStoredKey) {
    EXPECT_FALSE(model->haveApiKey.get());
    EXPECT_FALSE(model->isXcodeRunning.get());
    model->authToken = " token\n";
    std::vector<bool> testing;
    auto watch = model->isTesting.sinkChanges([&](const bool& value) { testing.push_back(value); });
    EXPECT_TRUE(submitted(*model));
    EXPECT_EQ(account.bodies(), std::vector<std::string>{R"({"firebase_id_token":"token"})"});
    EXPECT_EQ(testing, (std::vector<bool>{true, false}));
    EXPECT_TRUE(model->haveApiKey.get());
    EXPECT_EQ(model->errorText.get(), "");
    EXPECT_EQ(model->authToken.get(), " token\n") << "the field keeps what was typed";
    EXPECT_EQ(Keychain::get(Keychain::codeiumApiKeyKey), "fake-api-key");
    EXPECT_FALSE(model->completed.get()) << "only Mark complete completes";
    model->markComplete();
    EXPECT_FALSE(model->completed.get());
    time.settle();
    EXPECT_TRUE(model->completed.get());
}

TEST_F(CompletionSetup, failuresShowTheServicesTextAfterThePrefix) {
    account.setReply(400, R"({"detail":"Invalid token"})");
    model->authToken = "   ";  // passes the emptiness test and goes out empty
    EXPECT_FALSE(submitted(*model));
    EXPECT_EQ(account.bodies(), std::vector<std::string>{R"({"firebase_id_token":""})"});
    EXPECT_EQ(model->errorText.get(), std::string(kPrefix) + "Invalid token");
    EXPECT_FALSE(model->isTesting.get());
    EXPECT_FALSE(model->haveApiKey.get());

    // An empty field sends nothing and keeps the error.
    model->authToken = "";
    EXPECT_FALSE(submitted(*model));
    EXPECT_EQ(account.bodies().size(), 1u);
    EXPECT_EQ(model->errorText.get(), std::string(kPrefix) + "Invalid token");

    // With a key stored already, a failure leaves no text.
    ASSERT_TRUE(Keychain::set(Keychain::codeiumApiKeyKey, "stored"));
    auto withKey = makeModel();
    withKey->authToken = "t";
    EXPECT_FALSE(submitted(*withKey));
    EXPECT_EQ(withKey->errorText.get(), "");
    EXPECT_TRUE(withKey->haveApiKey.get());
}

TEST_F(CompletionSetup, completedAtCreationNeedsAStoredKeyAndTheExtension) {
    EXPECT_FALSE(model->completed.get());
    ASSERT_TRUE(Keychain::set(Keychain::codeiumApiKeyKey, "stored"));
    EXPECT_FALSE(makeModel()->completed.get());
    Preferences::setIsExtensionInstalled(true);
    EXPECT_TRUE(makeModel()->completed.get());

    // A later change of the flag is followed, and completes nothing.
    Preferences::setIsExtensionInstalled(false);
    auto watching = makeModel();
    printed.clear();
    Preferences::setIsExtensionInstalled(true);
    time.settle();
    EXPECT_TRUE(watching->isSourceEditorExtensionEnabled.get());
    EXPECT_FALSE(watching->completed.get());
    // One line from each live model: the fixture's and this one.
    EXPECT_EQ(printed.lines(),
              std::vector<std::string>(2, "Onboarding isSourceEditorExtensionEnabled UserDefaults observer newValue=Optional(true)"));
}

TEST_F(CompletionSetup, editsSubmitOnceATenthOfASecondAfterTheLastOne) {
    for (const char* typed : {"t", "to", "tok"}) {
        model->authToken = typed;
        model->authTokenDidChange();
        time.advance(platform::seconds(0.09));
    }
    EXPECT_TRUE(account.bodies().empty());
    time.advance(platform::seconds(0.01));
    ASSERT_TRUE(time.runUntil([&] { return model->haveApiKey.get(); }));
    EXPECT_EQ(account.bodies(), std::vector<std::string>{R"({"firebase_id_token":"tok"})"});
}

class ChatSetup : public OnboardingFixture {
protected:
    ~ChatSetup() override { removeKey(keyItem.c_str()); }

    fakes::FakeChatProvider provider;
    std::shared_ptr<ChatGPTSetupViewModel> model = std::make_shared<ChatGPTSetupViewModel>(false, provider.baseURL());
    const std::string keyItem = ChatProvider{provider.baseURL()}.keyItem();

    static fakes::ChatReply rejection(const std::string& message) {
        return fakes::ChatReply::error(401, R"({"error":{"message":")" + message + R"(","type":"t","code":"c"}})");
    }
    static fakes::ChatReply accepted() {
        return fakes::ChatReply::error(200, R"({"choices":[{"message":{"role":"assistant","content":"ok"}}]})");
    }
};

TEST_F(ChatSetup, aWorkingKeyIsStoredTrimmed) {
    int stored = 0;
    auto announced = Keychain::setKeyEvent().sink([&](const std::string&) { ++stored; });
    provider.enqueue(accepted());
    model->apiKey = " sk-good\n";
    model->errorText = "an earlier failure";
    std::vector<std::string> errors;
    auto watch = model->errorText.sinkChanges([&](const std::string& text) { errors.push_back(text); });
    EXPECT_TRUE(submitted(*model));
    EXPECT_EQ(provider.requests().back().header("Authorization"), "Bearer sk-good");
    EXPECT_EQ(Keychain::get(keyItem), "sk-good") << "the item of the address tested";
    EXPECT_EQ(Keychain::get(Keychain::openAIApiKeyKey), std::nullopt) << "never the cloud's";
    EXPECT_EQ(ChatProvider::current().baseURL, provider.baseURL()) << "the address is kept";
    EXPECT_EQ(stored, 1);
    EXPECT_TRUE(model->completed.get());
    EXPECT_FALSE(model->isTesting.get());
    EXPECT_EQ(errors, std::vector<std::string>{""}) << "cleared when the test starts";
}

TEST_F(ChatSetup, aFailedTestShowsTheProvidersTextOnlyForAKeyOfItsForm) {
    const std::string hint = "Invalid API key. Enter the whole key including sk-.";
    EXPECT_EQ(hint.size(), 51u);
    const ChatProvider cloud;
    const ChatProvider local{provider.baseURL()};
    struct Case {
        const ChatProvider& provider;
        const char* typed;
        std::string shown;
    };
    const Case rules[] = {
        {cloud, "sk-wrong", "Incorrect API key provided"},
        {cloud, "wrong", hint},
        {cloud, "", hint},
        {local, "wrong", "Incorrect API key provided"},  // a server of the user's own has keys of any form
    };
    for (const auto& c : rules) {
        EXPECT_EQ(ChatGPTSetupViewModel::testErrorText(c.provider, c.typed, "Incorrect API key provided"), c.shown)
            << c.typed;
    }

    for (const char* typed : {"sk-wrong", "wrong", "  \n"}) {
        provider.enqueue(rejection("Incorrect API key provided"));
        model->apiKey = typed;
        EXPECT_FALSE(submitted(*model)) << typed;
        EXPECT_EQ(model->errorText.get(), "Incorrect API key provided") << typed;
        EXPECT_FALSE(model->isTesting.get());
        EXPECT_FALSE(model->completed.get());
    }
    EXPECT_EQ(provider.requests().size(), 3u) << "a key trimmed to nothing is still tested";
    EXPECT_EQ(Keychain::get(keyItem), std::nullopt);

    // A server of one's own is asked without a key (the cloud never is).
    model->apiKey = "";
    provider.enqueue(rejection("A key is required"));
    EXPECT_FALSE(submitted(*model));
    EXPECT_EQ(provider.requests().size(), 4u);
    EXPECT_FALSE(provider.requests().back().hasHeader("Authorization")) << "no key, no credentials header";
    EXPECT_EQ(model->errorText.get(), "A key is required");
}

TEST_F(ChatSetup, theKeyIsTestedAtTheAddressGivenWithItsTextModel) {
    provider.enqueue(accepted());
    model->model = "local-text";
    model->visionModel = "local-vision";
    model->apiKey = "key";
    EXPECT_TRUE(submitted(*model));
    EXPECT_EQ(provider.requests().back().json()["model"], "local-text");
    const ChatProvider kept = ChatProvider::current();
    EXPECT_EQ(kept.model, "local-text");
    EXPECT_EQ(kept.visionModel, "local-vision");

    model->baseURL = "http://chat.example.com";
    EXPECT_FALSE(submitted(*model));
    EXPECT_EQ(model->errorText.get(), *ChatProvider::addressProblem("http://chat.example.com"));
    EXPECT_EQ(provider.requests().size(), 1u) << "nothing sent in the clear";
}

TEST_F(ChatSetup, aKeyIsSavedUntestedWhenTheServerCannotBeReached) {
    const testing_support::ClosedPort closed;
    const std::string offline = closed.url();
    const std::string unreachable =
        "Could not reach 127.0.0.1:" + std::to_string(closed.port()) + ". Check your connection.";
    model->baseURL = offline;
    model->apiKey = "offline-key";
    EXPECT_TRUE(submitted(*model));
    EXPECT_TRUE(model->completed.get()) << "set-up can be finished offline";
    EXPECT_EQ(model->errorText.get(), unreachable + " The key was saved without a test.");
    EXPECT_EQ(Keychain::get(ChatProvider{offline}.keyItem()), "offline-key");
    removeKey(ChatProvider{offline}.keyItem().c_str());
}

// With no key typed there is nothing to keep untested: the set-up fails,
// says only why, and stores neither a key nor the address.
TEST_F(ChatSetup, withNoKeyTypedAnUnreachableServerFailsAndSavesNothing) {
    const testing_support::ClosedPort closed;
    const std::string offline = closed.url();
    const std::string unreachable =
        "Could not reach 127.0.0.1:" + std::to_string(closed.port()) + ". Check your connection.";
    const std::string item = ChatProvider{offline}.keyItem();
    struct Case {
        const char* typed;
        std::optional<std::string> stored;
    };
    for (const auto& c : {Case{"", std::nullopt}, Case{"  \n", std::nullopt}, Case{"", "kept-key"}}) {
        SCOPED_TRACE(std::string("typed '") + c.typed + "' stored " + c.stored.value_or("none"));
        if (c.stored) {
            ASSERT_TRUE(Keychain::set(item, *c.stored));
        }
        auto fresh = std::make_shared<ChatGPTSetupViewModel>(false, offline);
        fresh->apiKey = c.typed;
        int saved = 0;
        auto watch = fresh->keySaved.sink([&] { ++saved; });
        EXPECT_FALSE(submitted(*fresh));
        EXPECT_EQ(fresh->errorText.get(), unreachable);
        EXPECT_FALSE(fresh->completed.get());
        EXPECT_FALSE(fresh->isTesting.get());
        EXPECT_EQ(Keychain::get(item), c.stored);
        EXPECT_NE(ChatProvider::current().baseURL, ChatProvider::normalizedBaseURL(offline)) << "the address is not kept";

        // The same after an edit of the model, as the screen makes it.
        fresh->errorText = "";
        fresh->model = "local-model";
        fresh->modelDidChange();
        time.advance(platform::seconds(ChatGPTSetupViewModel::testDelaySeconds));
        ASSERT_TRUE(time.runUntil([&] { return !fresh->isTesting.get() && !fresh->errorText.get().empty(); }));
        time.settle();
        EXPECT_EQ(fresh->errorText.get(), unreachable);
        EXPECT_FALSE(fresh->completed.get());
        EXPECT_EQ(saved, 0);
        removeKey(item);
        forgetChatProvider();
    }
}

TEST_F(ChatSetup, aServerOfTheUsersOwnListsItsModelsAndIsSetUpWithoutAKey) {
    provider.enqueue(fakes::ChatReply::error(
        200, R"({"object":"list","data":[{"id":"qwen2.5-coder","object":"model"},{"id":"llava"}]})"));
    provider.enqueue(accepted());
    int saved = 0;
    auto watch = model->keySaved.sink([&] { ++saved; });
    model->baseURL = provider.baseURL() + "/v1";
    model->baseURLDidChange();
    time.advance(platform::seconds(0.5));
    ASSERT_TRUE(time.runUntil([&] { return saved == 1; }));
    EXPECT_EQ(model->availableModels.get(), (std::vector<std::string>{"qwen2.5-coder", "llava"}));
    const auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/v1/models") << "the trailing /v1 is not doubled";
    EXPECT_EQ(requests[0].header("Authorization"), "");
    EXPECT_EQ(requests[1].path, "/v1/chat/completions");
    EXPECT_EQ(requests[1].json()["model"], "qwen2.5-coder");
    EXPECT_TRUE(model->completed.get());
    EXPECT_EQ(model->errorText.get(), "");
    EXPECT_EQ(ChatProvider::current().baseURL, provider.baseURL());
    EXPECT_EQ(ChatProvider::current().model, "qwen2.5-coder");
    EXPECT_EQ(Keychain::get(keyItem), std::nullopt) << "no key was typed, none is stored";

    // A server without the list leaves the fields free text.
    provider.enqueue(fakes::ChatReply::error(404, "not here"));
    const auto unlisted = platform::Task<ChatGPTSetupViewModel::ModelList>::run([&] {
                              return ChatGPTSetupViewModel::listModels(ChatProvider{provider.baseURL()}, "");
                          }).value();
    EXPECT_TRUE(unlisted.ids.empty());
    EXPECT_EQ(unlisted.refusal, std::nullopt) << "no list is not a refused key";
}

TEST_F(ChatSetup, withoutAKeyTheCloudIsNotAsked) {
    // The cloud is the fake here: a request to it would be seen.
    testing_support::ScopedEnv cloud(ChatProvider::cloudBaseURLEnvironment, provider.baseURL());
    model->baseURL = provider.baseURL();
    EXPECT_FALSE(submitted(*model));
    time.advance(platform::seconds(1));
    EXPECT_TRUE(provider.requests().empty());
}

TEST_F(ChatSetup, editsTestTheKeyOnceHalfASecondAfterTheLastOne) {
    provider.enqueue(fakes::ChatReply::error(200, R"({"object":"list","data":[{"id":"gpt-4.1"}]})"));
    provider.enqueue(accepted());
    int saved = 0;
    auto watch = model->keySaved.sink([&] {
        EXPECT_TRUE(model->completed.get());
        ++saved;
    });
    for (const char* typed : {"s", "sk", "sk-", "sk-k"}) {
        model->apiKey = typed;
        model->apiKeyDidChange();
        time.advance(platform::seconds(0.4));
    }
    EXPECT_TRUE(provider.requests().empty());
    time.advance(platform::seconds(0.1));
    ASSERT_TRUE(time.runUntil([&] { return saved == 1; }));
    const auto requests = provider.requests();
    ASSERT_EQ(requests.size(), 2u) << "the list asked again with the key, and one test";
    for (const auto& request : requests) EXPECT_EQ(request.header("Authorization"), "Bearer sk-k") << request.path;
}

// Two servers of the user's own, each answering both the model list and a
// test with a model list and an answer.
class TwoServers : public OnboardingFixture {
protected:
    TwoServers() {
        for (auto* server : {&a, &b}) {
            server->setDefault(fakes::ChatReply::error(200, listAndAnswer(server == &a ? "a-model" : "b-model")));
        }
    }
    ~TwoServers() override {
        time.settle();
        for (auto* server : {&a, &b}) removeKey(item(*server));
    }

    static std::string listAndAnswer(const std::string& first) {
        return R"({"object":"list","data":[{"id":")" + first +
               R"("},{"id":"other-model"}],"choices":[{"message":{"role":"assistant","content":"ok"}}]})";
    }
    static std::string item(const fakes::FakeChatProvider& server) { return ChatProvider{server.baseURL()}.keyItem(); }

    // Types the text into the field one character at a time, a tenth of a
    // second apart, as the screen reports each edit.
    void typeAddress(const std::string& text) {
        for (size_t length = 1; length <= text.size(); ++length) {
            model->baseURL = text.substr(0, length);
            model->baseURLDidChange();
            time.advance(platform::seconds(0.1));
        }
    }
    void typeKey(const std::string& text) {
        for (size_t length = 1; length <= text.size(); ++length) {
            model->apiKey = text.substr(0, length);
            model->apiKeyDidChange();
            time.advance(platform::seconds(0.1));
        }
    }
    // Past the quiet time, until the check that follows has asked the
    // server (its spinner is gone) and its results are in.
    void pause() {
        time.advance(platform::seconds(ChatGPTSetupViewModel::testDelaySeconds));
        ASSERT_TRUE(time.runUntil([&] { return !model->isTesting.get(); }));
    }

    fakes::FakeChatProvider a;
    fakes::FakeChatProvider b;
    std::shared_ptr<ChatGPTSetupViewModel> model = std::make_shared<ChatGPTSetupViewModel>(false, "");
};

TEST_F(TwoServers, theKeyTypedForOneAddressNeverReachesAnother) {
    const std::string keyA = "sk-secret-FOR-A";
    using Step = std::function<void()>;
    const Step toA = [this] { typeAddress(a.baseURL()); };
    const Step toB = [this] { typeAddress(b.baseURL()); };
    const Step key = [this, keyA] { typeKey(keyA); };
    const Step pause = [this] { this->pause(); };
    // The address of B typed over A's, B's own half-typed, and the key
    // typed before, between and after the pauses.
    const Step overA = [this] {
        model->baseURL = a.baseURL() + "9";
        model->baseURLDidChange();
        time.advance(platform::seconds(0.1));
        typeAddress(b.baseURL());
    };
    const struct {
        const char* name;
        std::vector<Step> steps;
    } orders[] = {
        {"A, key, pause, B, pause", {toA, key, pause, toB, pause}},
        {"A, key, B before the pause", {toA, key, toB, pause}},
        {"A, pause, key, pause, B typed over A, pause", {toA, pause, key, pause, overA, pause}},
        {"B, pause, A, key, pause, B, pause", {toB, pause, toA, key, pause, toB, pause}},
        {"key first, then A, then B", {key, toA, pause, key, toB, pause}},
        {"A, key, B, A, pause, B, pause", {toA, key, toB, toA, pause, toB, pause}},
    };
    for (const auto& order : orders) {
        SCOPED_TRACE(order.name);
        model = std::make_shared<ChatGPTSetupViewModel>(false, "");
        for (const auto& step : order.steps) step();
        time.settle();
        for (const auto& request : b.requests()) {
            EXPECT_EQ(request.header("Authorization").find(keyA), std::string::npos) << request.method << " " << request.path;
        }
        EXPECT_NE(Keychain::get(item(b)), keyA);
        for (const auto& request : a.requests()) {
            const std::string authorization = request.header("Authorization");
            // None (a list asked without one, or a test with an empty one), or A's.
            EXPECT_TRUE(authorization == "" || authorization == "Bearer " + keyA)
                << authorization;
        }
        EXPECT_EQ(model->apiKey.get(), "") << "the field was emptied with the address";
        removeKey(item(a));
        removeKey(item(b));
    }
}

// A key pasted with the lines around it: its line breaks would end the
// authorisation header and start headers of the pasted text's making.
TEST_F(TwoServers, aKeyWithALineBreakOrControlCharacterIsNeitherSentNorStored) {
    for (const std::string& pasted : {std::string("sk-pasted\r\nX-Injected: yes"), std::string("sk-pasted\nnote"),
                                      std::string("sk-pas\x01ted"), std::string("sk-pas\0ted", 10)}) {
        SCOPED_TRACE(pasted);
        model = std::make_shared<ChatGPTSetupViewModel>(false, "");
        typeAddress(a.baseURL());
        pause();
        model->apiKey = pasted;
        model->apiKeyDidChange();
        pause();
        time.settle();
        for (const auto& request : a.requests()) {
            EXPECT_EQ(request.header("X-Injected"), "") << request.method << " " << request.path;
            EXPECT_EQ(request.header("Authorization").find("pas"), std::string::npos) << request.method << " " << request.path;
        }
        EXPECT_EQ(model->errorText.get(), ChatGPTSetupViewModel::keyNotOneLineText);
        EXPECT_EQ(Keychain::get(item(a)), std::nullopt);
        removeKey(item(a));
    }
}

TEST_F(TwoServers, theFieldSaysWhetherTheNewAddressHasAKeyAndItsOwnKeyIsUsed) {
    typeAddress(a.baseURL());
    typeKey("sk-A");
    pause();
    EXPECT_EQ(Keychain::get(item(a)), "sk-A");
    EXPECT_EQ(model->hasStoredKey.get(), std::optional<bool>(true));

    typeAddress(b.baseURL());
    EXPECT_EQ(model->hasStoredKey.get(), std::nullopt) << "not known while the address is typed";
    pause();
    EXPECT_EQ(model->hasStoredKey.get(), std::optional<bool>(false));

    const size_t before = a.requests().size();
    typeAddress(a.baseURL());
    pause();
    EXPECT_EQ(model->apiKey.get(), "");
    EXPECT_EQ(model->hasStoredKey.get(), std::optional<bool>(true));
    const auto requests = a.requests();
    ASSERT_GT(requests.size(), before);
    for (size_t i = before; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].header("Authorization"), "Bearer sk-A") << "A's stored key, at A: " << requests[i].path;
    }
}

TEST_F(TwoServers, aNewAddressStartsFromItsOwnModelsAndTheImageModelFollows) {
    typeAddress(a.baseURL());
    pause();
    EXPECT_EQ(model->model.get(), "a-model") << "the server's first";
    EXPECT_EQ(model->visionModel.get(), "a-model");
    model->model = "other-model";
    model->modelDidChange();
    pause();
    EXPECT_EQ(ChatProvider::current().model, "other-model");
    EXPECT_EQ(ChatProvider::current().visionModel, "other-model") << "an image model that was never set follows";

    typeAddress(b.baseURL());
    pause();
    EXPECT_EQ(model->model.get(), "b-model") << "never the previous server's";
    for (const auto& request : b.requests()) {
        if (request.method == "POST") {
            EXPECT_EQ(request.json()["model"], "b-model");
        }
    }
    EXPECT_EQ(ChatProvider::current().model, "b-model");
    EXPECT_EQ(ChatProvider::current().visionModel, "b-model");

    // Back at A: the models stored for it, not its list's first.
    typeAddress(a.baseURL());
    pause();
    EXPECT_EQ(model->model.get(), "other-model");

    // An image model the user sets stays.
    model->visionModel = "a-vision";
    model->visionModelDidChange();
    pause();
    model->model = "a-model";
    model->modelDidChange();
    pause();
    EXPECT_EQ(model->visionModel.get(), "a-vision");
    EXPECT_EQ(ChatProvider::current().model, "a-model");
    EXPECT_EQ(ChatProvider::current().visionModel, "a-vision");
}

TEST_F(TwoServers, theListIsAskedAgainWhenTheKeyChanges) {
    const auto refusal = fakes::ChatReply::error(401, R"({"error":{"message":"A key is required","type":"t","code":"c"}})");
    a.enqueue(refusal);  // the list; with no model, nothing is tested
    typeAddress(a.baseURL());
    pause();
    EXPECT_TRUE(model->availableModels.get().empty());
    EXPECT_EQ(model->model.get(), "");
    typeKey("sk-A");
    pause();
    EXPECT_EQ(model->availableModels.get(), (std::vector<std::string>{"a-model", "other-model"}));
    EXPECT_EQ(model->model.get(), "a-model");
    EXPECT_TRUE(model->completed.get());
    EXPECT_EQ(Keychain::get(item(a)), "sk-A");
}

// A server that refuses the key its list was asked with says so, where
// there is no model to test the key with; an edit of the address or the key
// takes away what an earlier check found.
TEST_F(TwoServers, aRefusedListShowsTheRefusalAndAnEditClearsAnEarlierResult) {
    b.setDefault(fakes::ChatReply::error(401, R"({"error":{"message":"Invalid API Key","type":"t","code":"c"}})"));
    typeAddress(a.baseURL());
    pause();
    ASSERT_TRUE(model->completed.get());
    int outdated = 0;
    auto watch = model->resultOutdated.sink([&] { ++outdated; });

    typeAddress(b.baseURL());
    pause();
    EXPECT_EQ(model->errorText.get(), "Invalid API Key");
    EXPECT_TRUE(model->availableModels.get().empty());
    EXPECT_EQ(model->model.get(), "");
    for (const auto& request : b.requests()) EXPECT_EQ(request.path, "/v1/models") << "nothing to test";
    EXPECT_GT(outdated, 0);

    outdated = 0;
    model->apiKey = "sk-wrong";
    model->apiKeyDidChange();
    EXPECT_EQ(model->errorText.get(), "") << "at the edit, not after the next check";
    EXPECT_EQ(outdated, 1);
    pause();
    EXPECT_EQ(model->errorText.get(), "Invalid API Key");
    EXPECT_EQ(b.requests().back().header("Authorization"), "Bearer sk-wrong");

    typeAddress(a.baseURL());
    EXPECT_EQ(model->errorText.get(), "");

    // A refusal without words of the server's own is said in ours.
    b.setDefault(fakes::ChatReply::error(403, "Forbidden"));
    typeAddress(b.baseURL());
    pause();
    EXPECT_EQ(model->errorText.get(), "127.0.0.1:" + b.baseURL().substr(b.baseURL().rfind(':') + 1) +
                                          " refused the key (HTTP 403).");
}

// An endless list stops where a reply stops being read, and says so where
// it leaves no model to test.
TEST_F(TwoServers, aListTooLongToReadSaysSo) {
    auto endless = fakes::ChatReply::error(200, R"({"object":"list","data":[)");
    endless.repeat = R"({"id":"model","object":"model"},)";
    endless.repeatBytes = 2 << 20;
    b.setDefault(endless);
    typeAddress(b.baseURL());
    pause();
    EXPECT_EQ(model->errorText.get(), ChatGPTSetupViewModel::modelListTooLongText);
    EXPECT_TRUE(model->availableModels.get().empty());
    EXPECT_EQ(model->model.get(), "");
}

}  // namespace
}  // namespace quillo
