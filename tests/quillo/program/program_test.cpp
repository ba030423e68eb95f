#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>

#include "platform/core/bundle.hpp"
#include "platform/process/process.hpp"
#include "shared/service_manager.hpp"
#include "tests/support/polling.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/scratch.hpp"

namespace {

// quillo with its own folders, under the offscreen platform.
class QuilloProcess {
public:
    explicit QuilloProcess(const testing_support::TempDir& home, std::vector<std::string> extra = {},
                           std::vector<std::string> arguments = {}) {
        std::vector<std::string> environment{"HOME=" + home.path().string(),
                                             "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
                                             "XDG_DATA_HOME=" + (home.path() / "data").string(),
                                             "XDG_RUNTIME_DIR=" + (home.path() / "runtime").string(),
                                             "PATH=/usr/bin:/bin"};
        if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS")) environment.push_back(std::string("DBUS_SESSION_BUS_ADDRESS=") + bus);
        // Under a sanitizer the program reports, and is excused, as the run
        // says; the suite's marker lets its end find what the program left.
        for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "QUILLO_SUITE_RUN"}) {
            if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
        }
        for (auto& e : extra) environment.push_back(e);
        process_.setExecutable(QUILLO_PROGRAM);
        process_.setArguments(arguments);
        process_.setEnvironment(environment);
        process_.setStandardOutput(platform::Process::Stream::pipe);
        process_.setStandardError(platform::Process::Stream::pipe);
        auto collect = [this](std::string_view chunk) {
            std::lock_guard lock(mutex_);
            output_.append(chunk);
        };
        process_.setStandardOutputHandler(collect);
        process_.setStandardErrorHandler(collect);
        process_.launch();
    }
    ~QuilloProcess() {
        if (process_.isRunning()) process_.terminate();
        process_.waitUntilExit();
    }

    std::string output() {
        std::lock_guard lock(mutex_);
        return output_;
    }
    bool waitForOutput(const std::string& text) {
        return testing_support::eventually([&] { return output().find(text) != std::string::npos; });
    }
    platform::Process& process() { return process_; }

private:
    platform::Process process_;
    std::mutex mutex_;
    std::string output_;
};

class QuilloProgram : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(home.path() / "runtime");
        chmod((home.path() / "runtime").c_str(), 0700);
    }
    // The service a launch registered and started outlives the application,
    // as it does for users; the test ends it.
    void TearDown() override {
        platform::MainBundle::setIdentifier("com.tollwick.vrex");
        testing_support::ScopedEnv config("XDG_CONFIG_HOME", (home.path() / "config").string());
        testing_support::ScopedEnv runtime("XDG_RUNTIME_DIR", (home.path() / "runtime").string());
        quillo::ServiceManager::setServiceProgram(std::filesystem::path(QUILLO_PROGRAM).parent_path() / "halvane");
        quillo::ServiceManager::unregisterLegacyLaunchAgent();
        // A service whose start was under way when the agent went ends too.
        EXPECT_TRUE(testing_support::stopProcessesStartedFor(home.path() / "runtime"));
    }
    testing_support::TempDir home;
};

TEST_F(QuilloProgram, aSecondLaunchReopensTheRunningOneAndEnds) {
    QuilloProcess first(home, {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(first.waitForOutput("ColorSchemeDetectorView onAppear")) << first.output();

    QuilloProcess second(home, {"QT_QPA_PLATFORM=offscreen"});
    auto ended = second.process().waitUntilExit();
    EXPECT_EQ(ended.status, 0) << second.output();
    EXPECT_EQ(second.output().find("ColorSchemeDetectorView"), std::string::npos) << "it started nothing of its own";
    EXPECT_TRUE(first.waitForOutput("applicationShouldHandleReopen")) << first.output();
    EXPECT_TRUE(first.process().isRunning());
}

TEST_F(QuilloProgram, aLaunchWithACommandHandsItToTheRunningOneAndEnds) {
    QuilloProcess first(home, {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(first.waitForOutput("ColorSchemeDetectorView onAppear")) << first.output();
    const std::pair<const char*, const char*> commands[] = {
        {"--toggle-chat", "ChatManager hotkeyUp"},
        {"--accept-completion", "AppDelegate perform accept-completion"},
        {"--show-home", "applicationShouldHandleReopen"},
    };
    for (const auto& [argument, reaction] : commands) {
        QuilloProcess second(home, {"QT_QPA_PLATFORM=offscreen"}, {argument});
        EXPECT_EQ(second.process().waitUntilExit().status, 0) << argument << second.output();
        EXPECT_TRUE(first.waitForOutput(reaction)) << argument << "\n" << first.output();
    }
    EXPECT_TRUE(first.process().isRunning());
}

TEST_F(QuilloProgram, aFirstLaunchWithACommandStartsAndPerformsIt) {
    QuilloProcess quillo(home, {"QT_QPA_PLATFORM=offscreen"}, {"--show-home"});
    EXPECT_TRUE(quillo.waitForOutput("AppDelegate perform show-home")) << quillo.output();
}

TEST_F(QuilloProgram, theDesktopKnowsItByNameAndIcon) {
    QuilloProcess quillo(home, {"QT_QPA_PLATFORM=offscreen"});
    ASSERT_TRUE(quillo.waitForOutput("ColorSchemeDetectorView onAppear")) << quillo.output();
    const auto icon = home.path() / "data" / "icons" / "hicolor" / "scalable" / "apps" / "quillo.svg";
    EXPECT_TRUE(testing_support::eventually([&] { return std::filesystem::exists(icon); })) << "unpackaged: in the user's theme";
    EXPECT_TRUE(std::filesystem::exists(home.path() / "data" / "icons" / "hicolor" / "48x48" / "apps" / "quillo.png"));
    std::ifstream entry(home.path() / "config" / "autostart" / "com.tollwick.vrex.desktop");
    std::string text((std::istreambuf_iterator<char>(entry)), {});
    EXPECT_NE(text.find("\nName=Quillo\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=quillo\n"), std::string::npos) << text;
}

TEST_F(QuilloProgram, versionNeedsNoDisplayAndFindsTheCodeThemes) {
    QuilloProcess quillo(home, {}, {"--version"});
    EXPECT_EQ(quillo.process().waitUntilExit().status, 0) << quillo.output();
    EXPECT_NE(quillo.output().find("Quillo " QUILLO_VERSION "\n"), std::string::npos) << quillo.output();
    const auto themes = std::filesystem::path(QUILLO_PROGRAM).parent_path().parent_path() / "share" / "quillo" / "highlighting";
    EXPECT_NE(quillo.output().find("Code themes: " + themes.string() + " (xcode, xcode-dark)\n"), std::string::npos)
        << quillo.output();
}

TEST_F(QuilloProgram, withoutADisplayItSaysHowToRunItAndFails) {
    QuilloProcess quillo(home);
    auto ended = quillo.process().waitUntilExit();
    EXPECT_NE(ended.status, 0);
    EXPECT_NE(quillo.output().find("xvfb-run -a"), std::string::npos) << quillo.output();
}

}  // namespace
