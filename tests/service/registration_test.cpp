#include "service/account_registration.hpp"

#include <gtest/gtest.h>

#include "platform/core/json.hpp"
#include "platform/core/logger.hpp"
#include "platform/core/manual_time.hpp"
#include "service/codeium.hpp"
#include "tests/fakes/account_server/account_server.hpp"

namespace quillo {
namespace {

struct RegistrationTest : testing::Test {
    platform::ManualTime time;
    fakes::AccountServer account;
    std::vector<std::string> stored;
    bool storeSucceeds = true;

    std::string refresh(const std::string& token) {
        return platform::Task<std::string>::run([&] {
                   return registration::refreshApiKey(token, account.baseUrl(), [&](const std::string& key) {
                       if (storeSucceeds) stored.push_back(key);
                       return storeSucceeds;
                   });
               }).value();
    }
};

TEST_F(RegistrationTest, theBodyDecidesWhateverTheStatus) {
    platform::LogCapture logs;
    account.setReply(500, R"({"api_key":"issued","detail":"ignored"})");
    EXPECT_EQ(refresh(""), "issued");
    EXPECT_EQ(stored, std::vector<std::string>{"issued"});
    EXPECT_EQ(account.bodies(), std::vector<std::string>{R"({"firebase_id_token":""})"});
    EXPECT_EQ(account.contentTypes().at(0), "application/json");
    for (auto& m : logs.messages()) EXPECT_EQ(m.find("issued"), std::string::npos) << "the key was logged: " << m;

    account.setReply(400, R"({"detail":"Invalid token"})");
    try {
        refresh("t");
        FAIL();
    } catch (const registration::RegisterUserError& e) {
        EXPECT_STREQ(e.what(), "Invalid token");
    }
    account.setReply(200, "not json");
    EXPECT_THROW(refresh("t"), platform::json::DecodingError);
    account.setReply(200, R"({"api_key":""})");
    EXPECT_THROW(refresh("t"), registration::RegisterUserError);
    EXPECT_EQ(stored.size(), 1u);
}

TEST_F(RegistrationTest, aKeyThatCannotBeStoredFails) {
    storeSucceeds = false;
    try {
        refresh("t");
        FAIL();
    } catch (const CodeiumError& e) {
        EXPECT_EQ(e.value(), CodeiumError::Case::keychainFailure);
    }
}

TEST_F(RegistrationTest, aCallerThatGivesUpStillGetsTheKeyStored) {
    account.setReply(200, R"({"api_key":"issued"})");
    auto caller = platform::Task<std::string>::run([&] {
        platform::sleepFor(platform::seconds(3600));  // ends as soon as the caller is cancelled
        return registration::refreshApiKey("t", account.baseUrl(), [&](const std::string& key) {
            stored.push_back(key);
            return true;
        });
    });
    caller.cancel();
    EXPECT_EQ(caller.value(), "issued");
    EXPECT_EQ(stored, std::vector<std::string>{"issued"});
}

}  // namespace
}  // namespace quillo
