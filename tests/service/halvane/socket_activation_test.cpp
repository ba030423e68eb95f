// The service under a real user systemd manager: registered as units,
// started by its socket, ended by its idle time, started again by the socket
// on the next request. Skipped where `systemd --user` cannot start (it needs
// a cgroup tree of its own, which containers often lack).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <mutex>

#include "platform/core/manual_time.hpp"
#include "platform/launch/launch.hpp"
#include "platform/process/process.hpp"
#include "shared/halvane_client.hpp"
#include "shared/halvane_transport.hpp"
#include "shared/service_manager.hpp"
#include "tests/support/polling.hpp"
#include "tests/support/scratch.hpp"

namespace quillo {
namespace {

namespace fs = std::filesystem;
using testing_support::ScopedEnv;

constexpr const char* kUserManager = "/lib/systemd/systemd";

struct UserManager : testing::Test {
    platform::ManualTime time;
    testing_support::TempDir dir;
    ScopedEnv runtime{"XDG_RUNTIME_DIR", (dir / "runtime").string()};
    ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
    // systemctl talks to this manager through its private socket.
    ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
    platform::Process manager;
    std::mutex outputMutex;
    std::string output;

    void SetUp() override {
        if (access(kUserManager, X_OK) != 0) GTEST_SKIP() << "no " << kUserManager << " on this machine";
        fs::create_directories(dir / "runtime");
        chmod((dir / "runtime").c_str(), 0700);
        manager.setExecutable(kUserManager);
        manager.setArguments({"--user", "--log-target=console"});
        manager.setStandardError(platform::Process::Stream::pipe);
        manager.setStandardErrorHandler([this](std::string_view c) {
            std::lock_guard l(outputMutex);
            output += c;
        });
        manager.setParentDeathSignal(SIGKILL);
        manager.launch();
        const bool up = testing_support::eventually(
            [&] { return fs::exists(dir / "runtime" / "systemd" / "private") || !manager.isRunning(); },
            std::chrono::seconds(10));
        if (!up || !manager.isRunning()) {
            std::lock_guard l(outputMutex);
            GTEST_SKIP() << "systemd --user did not start here (it needs a cgroup tree it may manage); it said: "
                         << output;
        }
    }
    void TearDown() override {
        if (manager.isRunning()) {
            platform::launch::systemctl({"stop", std::string(ServiceManager::kAgentLabel) + ".socket",
                                         std::string(ServiceManager::kAgentLabel) + ".service"});
            manager.terminate();
            testing_support::eventually([&] { return !manager.isRunning(); });
        }
    }

    long mainPid() {
        auto result = platform::launch::systemctl(
            {"show", "--property=MainPID", "--value", std::string(ServiceManager::kAgentLabel) + ".service"});
        try {
            return std::stol(result.output);
        } catch (const std::exception&) {
            return -1;
        }
    }
    std::optional<int64_t> sum(int64_t a, int64_t b) {
        auto client = HalvaneClient::make({[] { return halvaneSocketPath(); }, [] {}, [] {}});
        std::optional<int64_t> result;
        time.runUntil([&] {
            auto proxy = platform::Task<std::shared_ptr<HalvaneProtocol>>::run([&] { return client->getProxy(); }).value();
            result = platform::withContinuation<std::optional<int64_t>>([&](platform::Continuation<std::optional<int64_t>> k) {
                proxy->performCalculation(a, b, [k](int64_t s) { k.resume(s); });
            });
            return result.has_value();
        });
        client->disconnect();
        return result;
    }
};

TEST_F(UserManager, theSocketStartsTheServiceAgainAfterItsIdleExit) {
    ASSERT_EQ(platform::launch::systemctl({"set-environment", "HALVANE_IDLE_EXIT=0.5",
                                           "XDG_DATA_HOME=" + (dir / "data").string()})
                  .status,
              0);
    ServiceManager::setServiceProgram(HALVANE_PROGRAM);
    ASSERT_TRUE(ServiceManager::usesAppService());
    ASSERT_TRUE(platform::Task<bool>::run([] { return ServiceManager::registerWithSMAppService(); }).value());

    EXPECT_EQ(sum(1, 2), 3);
    const long first = mainPid();
    EXPECT_GT(first, 0);
    ASSERT_TRUE(testing_support::eventually([&] { return mainPid() == 0; })) << "the idle service ended";
    EXPECT_EQ(sum(2, 2), 4) << "the socket started it again";
}

}  // namespace
}  // namespace quillo
