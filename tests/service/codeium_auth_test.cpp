#include "service/codeium_auth.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace quillo {
namespace {

TEST(CodeiumAuth, countsRequestsAndKeepsHeartbeatsAtZero) {
    CodeiumAuth auth([] { return std::optional<std::string>("key"); });
    EXPECT_EQ(auth.getMetadata().request_id, 1u);
    EXPECT_EQ(auth.getMetadata().request_id, 2u);
    auto beat = auth.getHeartbeatMetadata();
    EXPECT_EQ(beat.request_id, 0u);
    EXPECT_EQ(beat.api_key, "key");
    EXPECT_EQ(beat.ide_name, "xcode");
    EXPECT_EQ(beat.ide_version, "15.0.1");
    EXPECT_EQ(beat.extension_version, "1.6.6");
    EXPECT_EQ(beat.session_id.size(), 36u);
    EXPECT_EQ(auth.getMetadata().request_id, 3u);
}

TEST(CodeiumAuth, noKeyFailsWithoutCountingAndTheFirstKeyIsKept) {
    std::optional<std::string> stored;
    CodeiumAuth auth([&] { return stored; });
    EXPECT_THROW(auth.getMetadata(), CodeiumAuthError);
    stored = "";
    EXPECT_THROW(auth.getHeartbeatMetadata(), CodeiumAuthError);
    stored = "first";
    EXPECT_EQ(auth.getMetadata().request_id, 1u);
    stored = "second";
    EXPECT_EQ(auth.getMetadata().api_key, "first");
    EXPECT_NE(CodeiumAuth([] { return std::optional<std::string>("k"); }).sessionId(), auth.sessionId());
}

TEST(CodeiumAuth, concurrentCallsGetDistinctNumbers) {
    CodeiumAuth auth([] { return std::optional<std::string>("key"); });
    std::mutex m;
    std::set<uint64_t> seen;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                auto id = auth.getMetadata().request_id;
                std::lock_guard l(m);
                seen.insert(id);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(seen.size(), 1600u);
    EXPECT_EQ(*seen.rbegin(), 1600u);
}

}  // namespace
}  // namespace quillo
