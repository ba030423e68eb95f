// Runs with no Secret Service on the session bus.
#include <gtest/gtest.h>

#include "quillo/onboarding/autocomplete_feature_setup_view_model.hpp"
#include "quillo/onboarding/chat_gpt_setup_view_model.hpp"
#include "tests/fakes/account_server/account_server.hpp"
#include "tests/fakes/chat_provider/fake_chat_provider.hpp"
#include "tests/quillo/onboarding/onboarding_fixture.hpp"
#include "tests/support/scratch.hpp"

namespace quillo {
namespace {

using SetupWithoutKeyring = OnboardingFixture;

TEST_F(SetupWithoutKeyring, aKeyThatCannotBeStoredIsAFailure) {
    fakes::AccountServer account;
    testing_support::ScopedEnv host("QUILLO_ACCOUNT_HOST", account.baseUrl());
    auto completion = std::make_shared<AutocompleteFeatureSetupViewModel>();
    completion->authToken = "token";
    EXPECT_FALSE(submitted(*completion));
    EXPECT_TRUE(completion->errorText.get().starts_with(AutocompleteFeatureSetupViewModel::errorPrefix));
    EXPECT_GT(completion->errorText.get().size(), std::string(AutocompleteFeatureSetupViewModel::errorPrefix).size());
    EXPECT_FALSE(completion->haveApiKey.get());

    fakes::FakeChatProvider provider;
    provider.enqueue(fakes::ChatReply::error(200, R"({"choices":[{"message":{"role":"assistant","content":"ok"}}]})"));
    auto chat = std::make_shared<ChatGPTSetupViewModel>(false, provider.baseURL());
    chat->apiKey = "sk-good";
    EXPECT_FALSE(submitted(*chat));
    EXPECT_EQ(chat->errorText.get(), "No keyring is available: install or start your desktop's keyring and try again.");
    EXPECT_FALSE(chat->completed.get());
}

}  // namespace
}  // namespace quillo
