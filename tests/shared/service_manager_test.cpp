#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "platform/core/logger.hpp"
#include "platform/core/manual_time.hpp"
#include "platform/core/task.hpp"
#include "shared/service_manager.hpp"
#include "tests/support/scratch.hpp"

using namespace quillo;
using platform::seconds;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

// A temporary home with a stand-in systemctl that records its arguments.
class ServiceManagerTest : public ::testing::Test {
protected:
    ServiceManagerTest() {
        std::filesystem::create_directories(home / "bin");
        std::filesystem::create_directories(home / "runtime");
        chmod((home / "runtime").c_str(), 0700);
        const auto tool = home / "bin" / "systemctl";
        std::ofstream(tool) << "#!/bin/sh\necho \"$@\" >> \"" << (home / "systemctl.log").string() << "\"\nexit 0\n";
        chmod(tool.c_str(), 0755);
        std::ofstream(program) << "#!/bin/sh\nexit 0\n";
        chmod(program.c_str(), 0755);
        ServiceManager::setServiceProgram(program);
    }
    std::vector<std::string> systemctlRuns() const {
        std::vector<std::string> lines;
        std::ifstream in(home / "systemctl.log");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    void withUserManager() {
        std::filesystem::create_directories(home / "runtime" / "systemd");
        std::ofstream(home / "runtime" / "systemd" / "private");
    }
    std::filesystem::path unit(const std::string& suffix) const {
        return home / "config" / "systemd" / "user" / ("com.tollwick.Halvane." + suffix);
    }
    void useAnotherProgram() {
        auto other = home / "halvane-2";
        std::filesystem::copy_file(program, other);
        ServiceManager::setServiceProgram(other);
    }
    platform::Task<bool> registerInTask() {
        return platform::Task<bool>::run([] { return ServiceManager::registerWithSMAppService(); });
    }

    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path().string()};
    ScopedEnv config{"XDG_CONFIG_HOME", (home / "config").string()};
    ScopedEnv runtime{"XDG_RUNTIME_DIR", (home / "runtime").string()};
    ScopedEnv path{"PATH", (home / "bin").string() + ":" + std::getenv("PATH")};
    std::filesystem::path program = home / "halvane";
    platform::ManualTime time;
    platform::LogCapture logs;
};

TEST_F(ServiceManagerTest, FirstRegistrationFindsNothingToRemoveAndRegistersWithoutWaiting) {
    withUserManager();
    ASSERT_TRUE(ServiceManager::usesAppService());
    auto task = registerInTask();
    ASSERT_TRUE(time.runUntil([&] { return task.isFinished(); }));
    EXPECT_TRUE(task.value());
    EXPECT_TRUE(logs.contains("Service unregister error=The agent com.tollwick.Halvane is not registered."));
    EXPECT_TRUE(logs.contains("Service register successful."));
    EXPECT_TRUE(std::filesystem::exists(unit("socket")));
    EXPECT_EQ(systemctlRuns(),
              (std::vector<std::string>{"--user daemon-reload", "--user enable --now com.tollwick.Halvane.socket"}));
}

TEST_F(ServiceManagerTest, ACurrentRegistrationIsLeftRunningAndOnlyEnabled) {
    withUserManager();
    auto first = registerInTask();
    ASSERT_TRUE(time.runUntil([&] { return first.isFinished(); }));
    std::filesystem::remove(home / "systemctl.log");

    auto again = registerInTask();
    ASSERT_TRUE(time.runUntil([&] { return again.isFinished(); }));
    EXPECT_TRUE(again.value());
    EXPECT_EQ(systemctlRuns(),
              (std::vector<std::string>{"--user show --property=MainPID --value com.tollwick.Halvane.service",
                                        "--user enable --now com.tollwick.Halvane.socket"}));
}

TEST_F(ServiceManagerTest, AnotherProgramUnregistersWaitsOneSecondThenRegisters) {
    withUserManager();
    auto first = registerInTask();
    ASSERT_TRUE(time.runUntil([&] { return first.isFinished(); }));
    std::filesystem::remove(home / "systemctl.log");
    useAnotherProgram();

    auto again = registerInTask();
    ASSERT_TRUE(time.runUntil([&] { return time.clock().sleeperCount() == 1; }));
    EXPECT_EQ(systemctlRuns(), (std::vector<std::string>{"--user disable --now com.tollwick.Halvane.socket",
                                                         "--user stop com.tollwick.Halvane.service",
                                                         "--user daemon-reload"}));
    time.advance(seconds(0.999));
    EXPECT_FALSE(again.isFinished());
    time.advance(seconds(0.001));
    ASSERT_TRUE(time.runUntil([&] { return again.isFinished(); }));
    EXPECT_TRUE(again.value());
    EXPECT_EQ(systemctlRuns().size(), 5u);
    std::ifstream in(unit("service"));
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("halvane-2"), std::string::npos) << text;
    EXPECT_NE(text.find("X-Version="), std::string::npos) << text;
}

TEST_F(ServiceManagerTest, OverlappingRegistrationsTakeTurns) {
    withUserManager();
    auto first = registerInTask();
    ASSERT_TRUE(time.runUntil([&] { return first.isFinished(); }));
    std::filesystem::remove(home / "systemctl.log");
    useAnotherProgram();

    auto startUp = registerInTask();
    auto repair = registerInTask();
    ASSERT_TRUE(time.runUntil([&] { return time.clock().sleeperCount() == 1; }));
    time.settle();
    EXPECT_EQ(systemctlRuns().size(), 3u);  // only one has unregistered so far
    time.advance(seconds(1));
    // The second finds what the first registered current.
    ASSERT_TRUE(time.runUntil([&] { return startUp.isFinished() && repair.isFinished(); }));
    EXPECT_TRUE(startUp.value());
    EXPECT_TRUE(repair.value());
    auto runs = systemctlRuns();
    ASSERT_EQ(runs.size(), 7u);
    EXPECT_EQ(runs[3], "--user daemon-reload");
    EXPECT_EQ(runs[4], "--user enable --now com.tollwick.Halvane.socket");
    EXPECT_EQ(runs[5], "--user show --property=MainPID --value com.tollwick.Halvane.service");
}

TEST_F(ServiceManagerTest, PackagedUnitsAreEnabledAndTheUsersOwnCopiesGo) {
    withUserManager();
    auto first = registerInTask();
    ASSERT_TRUE(time.runUntil([&] { return first.isFinished(); }));
    ASSERT_TRUE(std::filesystem::exists(unit("socket")));
    std::filesystem::remove(home / "systemctl.log");
    // As a package lays it out: <prefix>/bin/halvane, <prefix>/lib/systemd/user.
    std::filesystem::create_directories(home / "usr" / "bin");
    std::filesystem::create_directories(home / "usr" / "lib" / "systemd" / "user");
    std::filesystem::copy_file(program, home / "usr" / "bin" / "halvane");
    std::ofstream(home / "usr" / "lib" / "systemd" / "user" / "com.tollwick.Halvane.socket") << "[Socket]\n";
    ServiceManager::setServiceProgram(home / "usr" / "bin" / "halvane");

    auto task = registerInTask();
    ASSERT_TRUE(time.runUntil([&] { return task.isFinished(); }));
    EXPECT_TRUE(task.value());
    EXPECT_FALSE(std::filesystem::exists(unit("socket")));
    EXPECT_FALSE(std::filesystem::exists(unit("service")));
    EXPECT_EQ(systemctlRuns(),
              (std::vector<std::string>{"--user daemon-reload",
                                        "--user show --property=MainPID --value com.tollwick.Halvane.service",
                                        "--user enable --now com.tollwick.Halvane.socket"}));
}

TEST_F(ServiceManagerTest, LegacyAgentLeftBehindIsRemovedBeforeTheAppServiceRegisters) {
    ASSERT_TRUE(ServiceManager::registerWithLegacy());
    ASSERT_TRUE(std::filesystem::exists(ServiceManager::legacyLaunchAgentPath()));
    withUserManager();
    auto task = registerInTask();
    ASSERT_TRUE(time.runUntil([&] { return task.isFinished(); }));
    EXPECT_TRUE(task.value());
    EXPECT_FALSE(std::filesystem::exists(ServiceManager::legacyLaunchAgentPath()));
    EXPECT_TRUE(logs.contains("Service launchctl load=false"));
}

TEST_F(ServiceManagerTest, LegacyWithoutTheServiceProgramFailsAndWritesNothing) {
    std::filesystem::remove(program);
    EXPECT_FALSE(ServiceManager::registerWithLegacy());
    EXPECT_TRUE(logs.contains("Service registerWithLegacy error=<private>"));
    EXPECT_FALSE(std::filesystem::exists(ServiceManager::legacyLaunchAgentPath()));
}

TEST_F(ServiceManagerTest, LegacyRegistrationWritesTheDefinitionAndLoadsIt) {
    EXPECT_TRUE(ServiceManager::registerWithLegacy());
    auto definition = platform::launch::legacy::readDefinition(ServiceManager::legacyLaunchAgentPath());
    ASSERT_TRUE(definition);
    EXPECT_EQ(definition->program, program);
    EXPECT_TRUE(logs.contains("Service successfully registered legacy launch agent"));
    EXPECT_FALSE(logs.contains("Service launchctl load=false"));  // nothing was there to unload
    EXPECT_TRUE(logs.contains("Service launchctl terminationStatus=0 output=n0ne args=[load," +
                              ServiceManager::legacyLaunchAgentPath().string() + "]"));

    // Again: the current definition and its instance stay; it is loaded.
    logs.clear();
    EXPECT_TRUE(ServiceManager::registerWithLegacy());
    EXPECT_FALSE(logs.contains("Service launchctl load=false"));
    EXPECT_TRUE(logs.contains("Service launchctl load=true"));

    // Another program: the old definition is unloaded first, then replaced and loaded.
    logs.clear();
    useAnotherProgram();
    EXPECT_TRUE(ServiceManager::registerWithLegacy());
    auto messages = logs.messages();
    auto at = [&](const std::string& m) { return std::find(messages.begin(), messages.end(), m) - messages.begin(); };
    EXPECT_LT(at("Service launchctl load=false"), at("Service launchctl load=true"));
    EXPECT_LT(at("Service launchctl load=true"), static_cast<long>(messages.size()));
    EXPECT_EQ(platform::launch::legacy::readDefinition(ServiceManager::legacyLaunchAgentPath())->program,
              home / "halvane-2");
    EXPECT_TRUE(systemctlRuns().empty());
}

TEST_F(ServiceManagerTest, LegacyLoadThatFailsIsNoSuccess) {
    std::filesystem::permissions(program, std::filesystem::perms::owner_read);
    EXPECT_FALSE(ServiceManager::registerWithLegacy());
    EXPECT_FALSE(logs.contains("Service successfully registered legacy launch agent"));
}

}  // namespace
