// The exported service object in-process, under the manual clock: the
// inactivity watchdog's timing, bad input and the end of the service.
#include "service/halvane.hpp"

#include <atomic>

#include <gtest/gtest.h>

#include "platform/core/main_queue.hpp"
#include "platform/core/manual_time.hpp"
#include "shared/service_errors.hpp"
#include "tests/service/fake_language_server.hpp"
#include "tests/support/scratch.hpp"

namespace quillo {
namespace {

namespace fs = std::filesystem;
using testing_fakes::events;

struct HalvaneObjectTest : testing::Test {
    static constexpr platform::Duration kHeartbeatInterval = std::chrono::seconds(5);
    platform::ManualTime time;
    testing_support::TempDir dir;
    fs::path record = dir / "record.jsonl";
    testing_support::ScopedEnv recordEnv{"FAKE_LS_RECORD", record.string()};
    std::shared_ptr<CodeiumAuth> auth = std::make_shared<CodeiumAuth>([] { return std::optional<std::string>("key"); });
    std::shared_ptr<Codeium> codeium;
    std::shared_ptr<Halvane> service;
    std::vector<int> exits;

    void SetUp() override {
        testing_fakes::preinstall(dir / "Codeium");
        auto installer = std::make_shared<CodeiumInstaller>(
            CodeiumInstaller::Settings{"https://unused.invalid", dir / "Codeium", "x64", std::nullopt});
        codeium = Codeium::create(auth, installer, {"https://api.test", dir / "managers", dir.path(), kHeartbeatInterval,
                                                    platform::seconds(60)});
        service = std::make_shared<Halvane>(codeium, auth, platform::seconds(600),
                                            Halvane::Hooks{[this](int status) { exits.push_back(status); }});
        codeium->setOnServerDidStart([this](const std::string& port) { service->serviceServerDidStart(port); });
    }
    void TearDown() override {
        codeium->stopServer();
        time.runUntil([&] { return codeium->currentServerPid() == 0 && !codeium->isHeartbeating(); });
    }
    size_t count(const std::string& event) { return events(record, event).size(); }
    // Moves the clock in steps of the server heartbeat's interval, each once
    // the heartbeat in flight has had its real answer (the next is due),
    // so that no heartbeat runs out of time on the manual clock.
    void advanceWithHeartbeats(platform::Duration d) {
        const auto end = time.now() + d;
        while (time.now() < end) {
            ASSERT_TRUE(time.runUntil([&] {
                auto next = platform::MainQueue::nextDeadline();
                return next && *next <= time.now() + kHeartbeatInterval;
            })) << "the heartbeat to the server was not answered";
            time.advance(std::min(kHeartbeatInterval, end - time.now()));
        }
    }
    void heartbeat() {
        bool replied = false;
        service->heartbeat([&](auto error) { replied = !error; });
        EXPECT_TRUE(replied);
    }
};

TEST_F(HalvaneObjectTest, watchdogStopsTheServerOnlyAfterMoreThanItsInterval) {
    service->startHeartbeatCheck();
    service->startServerIfNeeded();
    // Up (its first heartbeat went out) before manual time moves.
    ASSERT_TRUE(time.runUntil([&] { return events(record, "request").size() == 1; }));
    // Exactly 600 s without a heartbeat at the second check: not yet.
    ASSERT_NO_FATAL_FAILURE(advanceWithHeartbeats(platform::seconds(600)));
    EXPECT_EQ(count("sigterm"), 0u);
    // A heartbeat while the watchdog runs moves nothing but the time.
    heartbeat();
    ASSERT_NO_FATAL_FAILURE(advanceWithHeartbeats(platform::seconds(600)));
    EXPECT_EQ(count("sigterm"), 0u);
    ASSERT_NO_FATAL_FAILURE(advanceWithHeartbeats(platform::seconds(600)));
    ASSERT_TRUE(time.runUntil([&] { return count("sigterm") == 1 && codeium->currentServerPid() == 0; }));
    // The watchdog is gone: the next heartbeat starts it and the server again.
    heartbeat();
    ASSERT_TRUE(time.runUntil([&] { return count("launch") == 2; }));
}

TEST_F(HalvaneObjectTest, undecodableContextIsAnErrorAndAsksTheServerNothing) {
    service->serviceServerDidStart("1");  // a client exists; it must not be used
    std::optional<platform::ErrorObject> error;
    bool data = false;
    std::atomic<bool> replied = false;  // the reply comes on a worker
    service->getCompletion("{not json", platform::Uuid::random(), [&](auto d, auto e) {
        data = d.has_value();
        error = e;
        replied = true;
    });
    ASSERT_TRUE(time.runUntil([&] { return replied.load(); }));
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(data);
    EXPECT_EQ(error->userInfo.size(), 1u);
    EXPECT_EQ(count("request"), 0u);
}

// The acceptance an editor's tool prints is taken once, and only soon after
// the application handed it over: a tool run long after, or by hand, gets
// nothing.
TEST_F(HalvaneObjectTest, anAcceptanceIsTakenOnceWithinItsLifetime) {
    auto offer = [&](const std::string& data) {
        std::optional<std::optional<platform::ErrorObject>> reply;
        service->offerAcceptance(data, [&](auto error) { reply = error; });
        EXPECT_TRUE(reply.has_value());
        return reply.value_or(std::nullopt);
    };
    auto take = [&] {
        std::optional<std::string> taken;
        service->takeAcceptance([&](auto data, auto error) {
            EXPECT_FALSE(error);
            taken = data;
        });
        return taken ? decodeJson<Acceptance>(*taken).text : std::string("(nothing)");
    };
    EXPECT_TRUE(offer("{not json"));
    EXPECT_TRUE(offer(R"({"id":"a0"})"));
    EXPECT_EQ(take(), "(nothing)");

    EXPECT_FALSE(offer(R"({"id":"a1","text":"first"})"));
    EXPECT_FALSE(offer(R"({"id":"a2","text":"second"})"));
    time.advance(AcceptanceSlot::kLifetime);
    EXPECT_EQ(take(), "second");
    EXPECT_EQ(take(), "(nothing)");

    EXPECT_FALSE(offer(R"({"id":"a3","text":"late"})"));
    time.advance(AcceptanceSlot::kLifetime + platform::seconds(0.001));
    EXPECT_EQ(take(), "(nothing)");
}

TEST_F(HalvaneObjectTest, terminateEndsTheServiceWithFifteen) {
    service->terminate();
    EXPECT_EQ(exits, std::vector<int>{15});
}

}  // namespace
}  // namespace quillo
