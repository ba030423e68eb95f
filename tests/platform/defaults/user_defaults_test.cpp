#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/core/logger.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/core/manual_time.hpp"
#include "platform/defaults/user_defaults.hpp"
#include "platform/process/process.hpp"
#include "tests/support/polling.hpp"
#include "tests/support/scratch.hpp"

using namespace platform;
using testing_support::builtPath;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    TempDir config;
    ScopedEnv env{"XDG_CONFIG_HOME", config.path().string()};

    static nlohmann::json fileOf(const UserDefaults& defaults) {
        std::ifstream in(defaults.filePath());
        std::stringstream text;
        text << in.rdbuf();
        return nlohmann::json::parse(text.str());
    }

    // Starts the writer program; the process ends by itself.
    static std::unique_ptr<Process> runWriter(std::vector<std::string> arguments) {
        auto process = std::make_unique<Process>();
        process->setExecutable(builtPath("tests/platform/defaults/defaults_writer").string());
        process->setArguments(std::move(arguments));
        process->launch();
        return process;
    }
};

TEST_F(UserDefaultsTest, StoresEachKindAndReadsItBackInAnotherObject) {
    UserDefaults defaults("suite.one");
    const std::string bytes("\x00\xFF\x10 raw", 7);
    defaults.set("flag", true);
    defaults.set("name", std::string("caf\xC3\xA9"));
    defaults.set("blob", DefaultsData{bytes});
    defaults.flush();

    EXPECT_EQ(defaults.filePath(), config.path() / "suite.one" / "defaults.json");
    namespace fs = std::filesystem;
    EXPECT_EQ(fs::status(defaults.filePath()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << "the user's alone";
    UserDefaults again("suite.one");
    EXPECT_TRUE(again.boolForKey("flag"));
    EXPECT_EQ(again.stringForKey("name"), "caf\xC3\xA9");
    EXPECT_EQ(again.dataForKey("blob"), bytes);
    // Kinds stay apart.
    EXPECT_EQ(again.stringForKey("blob"), std::nullopt);
    EXPECT_EQ(again.dataForKey("name"), std::nullopt);
    EXPECT_FALSE(again.boolForKey("name"));
    EXPECT_EQ(fileOf(defaults)["blob"], (nlohmann::json{{"base64", "AP8QIHJhdw=="}}));

    defaults.removeObject("flag");
    EXPECT_FALSE(again.boolForKey("flag"));
    EXPECT_EQ(again.object("flag"), std::nullopt);
    defaults.flush();
    EXPECT_FALSE(fileOf(defaults).contains("flag"));
    EXPECT_FALSE(UserDefaults("suite.two").boolForKey("name"));
}

// Another program holds the suite's lock (or the disk is slow): the caller
// goes on at once and every reader here sees the change; it is written once
// the lock is free.
TEST_F(UserDefaultsTest, ASetNeitherWaitsForTheWriteNorHidesTheChange) {
    UserDefaults defaults("held");
    std::filesystem::create_directories(defaults.filePath().parent_path());
    const int held = ::open((defaults.filePath().string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    std::atomic<bool> returned{false};
    std::thread caller([&] {
        defaults.set("k", std::string("v"));
        defaults.removeObject("gone");
        returned = true;
    });
    EXPECT_TRUE(testing_support::eventually([&] { return returned.load(); })) << "set() waited for the lock";
    EXPECT_EQ(defaults.stringForKey("k"), "v");
    EXPECT_EQ(UserDefaults("held").stringForKey("k"), "v");
    EXPECT_FALSE(std::filesystem::exists(defaults.filePath()));

    ::close(held);  // frees the lock
    caller.join();
    defaults.flush();
    EXPECT_EQ(fileOf(defaults), (nlohmann::json{{"k", "v"}}));
}

TEST_F(UserDefaultsTest, AValueSetJustBeforeExitIsOnDisk) {
    auto child = runWriter({"leaving", "last", "--exit"});
    ASSERT_EQ(child->waitUntilExit().status, 0);
    EXPECT_EQ(fileOf(UserDefaults("leaving")), (nlohmann::json{{"last", true}}));
}

TEST_F(UserDefaultsTest, RegisteredDefaultsAreNeverStored) {
    UserDefaults defaults("registered");
    defaults.registerDefaults({{"on", true}, {"label", std::string("x")}});
    EXPECT_TRUE(defaults.boolForKey("on"));
    EXPECT_EQ(defaults.stringForKey("label"), "x");
    EXPECT_FALSE(std::filesystem::exists(defaults.filePath()));

    defaults.set("on", false);
    EXPECT_FALSE(defaults.boolForKey("on"));
    defaults.flush();
    EXPECT_FALSE(fileOf(defaults).contains("label"));
    defaults.removeObject("on");
    EXPECT_TRUE(defaults.boolForKey("on"));
}

TEST_F(UserDefaultsTest, RejectsSuiteNamesThatAreNotPlainFileNames) {
    for (const char* name : {"", ".", "..", "a/b", "../escape"}) {
        EXPECT_THROW(UserDefaults{name}, std::invalid_argument) << name;
    }
}

std::string contentOf(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(UserDefaultsTest, EachUnreadableFileIsKeptAsideUnderANameOfItsOwn) {
    LogCapture log;
    UserDefaults defaults("broken");
    std::filesystem::create_directories(defaults.filePath().parent_path());
    std::ofstream(defaults.filePath()) << "{ not json";
    EXPECT_FALSE(defaults.boolForKey("a"));

    defaults.set("a", true);
    EXPECT_TRUE(defaults.boolForKey("a"));
    defaults.flush();
    EXPECT_TRUE(defaults.boolForKey("a"));
    const auto first = defaults.filePath().string() + ".corrupt";
    EXPECT_EQ(contentOf(first), "{ not json");
    EXPECT_TRUE(log.contains("defaults file " + defaults.filePath().string() + " is not a JSON object; kept as " + first));

    std::ofstream(defaults.filePath()) << "[\"second\"]";
    defaults.set("b", true);
    defaults.flush();
    EXPECT_TRUE(defaults.boolForKey("b"));
    EXPECT_EQ(contentOf(first), "{ not json");
    EXPECT_EQ(contentOf(defaults.filePath().string() + ".corrupt-2"), "[\"second\"]");
}

TEST_F(UserDefaultsTest, ALinkInPlaceOfTheLockFileIsNotFollowed) {
    UserDefaults defaults("linked");
    const auto folder = defaults.filePath().parent_path();
    std::filesystem::create_directories(folder);
    const auto target = config / "elsewhere";
    std::filesystem::create_symlink(target, folder / (defaults.filePath().filename().string() + ".lock"));
    defaults.set("a", true);
    defaults.flush();
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_FALSE(defaults.boolForKey("a"));
}

TEST_F(UserDefaultsTest, AnUnreadableFileThatCannotBeKeptAsideIsLeftAsItIs) {
    UserDefaults defaults("pinned");
    std::filesystem::create_directories(defaults.filePath().parent_path());
    std::ofstream(defaults.filePath()) << "{ not json";
    // In a private mount namespace the file is a mount point, which cannot
    // be renamed.
    const std::string file = defaults.filePath().string();
    Process writer;
    writer.setExecutable("/usr/bin/unshare");
    writer.setArguments({"-rm", "/bin/sh", "-c", "mount --bind \"$0\" \"$0\" && exec \"$@\"", file,
                         builtPath("tests/platform/defaults/defaults_writer").string(), "pinned", "a"});
    auto errors = std::make_shared<std::string>();
    writer.setStandardError(Process::Stream::pipe);
    writer.setStandardErrorHandler([errors](std::string_view chunk) { errors->append(chunk); });
    try {
        writer.launch();
    } catch (const std::exception&) {
        GTEST_SKIP() << "no unshare here";
    }
    writer.waitUntilExit();
    if (errors->find("mount:") != std::string::npos) GTEST_SKIP() << "no private mounts here: " << *errors;
    EXPECT_NE(errors->find("is not a JSON object and cannot be kept aside"), std::string::npos) << *errors;
    EXPECT_EQ(errors->find("; kept as"), std::string::npos) << *errors;
    EXPECT_EQ(contentOf(defaults.filePath()), "{ not json");
    EXPECT_FALSE(std::filesystem::exists(file + ".corrupt"));
}

TEST_F(UserDefaultsTest, ObserverGetsTheInitialValueAtOnceAndChangesOnTheMainQueue) {
    ManualTime time;
    UserDefaults defaults("observed");
    defaults.registerDefaults({{"k", false}});
    std::vector<bool> seen;
    auto subscription = defaults.observeBool("k", [&](bool v) {
        EXPECT_TRUE(MainQueue::isMainThread());
        seen.push_back(v);
    });
    EXPECT_EQ(seen, std::vector<bool>{false});

    defaults.set("k", true);
    EXPECT_EQ(seen, std::vector<bool>{false});  // not synchronously
    ASSERT_TRUE(time.runUntil([&] { return seen.size() == 2; }));
    defaults.set("k", true);      // no change
    defaults.set("other", true);  // another key
    defaults.registerDefaults({{"k", true}});
    defaults.removeObject("k");  // still true through the registration
    defaults.set("k", false);
    ASSERT_TRUE(time.runUntil([&] { return seen.size() == 3; }));
    time.settle();
    EXPECT_EQ(seen, (std::vector<bool>{false, true, false}));

    subscription.cancel();
    defaults.set("k", true);
    time.settle();
    EXPECT_EQ(seen.size(), 3u);
}

TEST_F(UserDefaultsTest, ObserverHearsAnotherProcessWithoutPolling) {
    ManualTime time;
    UserDefaults defaults("shared.suite");
    std::vector<bool> seen;
    auto subscription = defaults.observeBool("fromChild", [&](bool v) { seen.push_back(v); });
    auto child = runWriter({"shared.suite", "fromChild"});
    ASSERT_TRUE(time.runUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<bool>{false, true}));
    EXPECT_EQ(child->waitUntilExit().status, 0);
}

// A copy kept in memory of the keys with a prefix: the values at once, each
// change made here before the write returns, another process's without
// polling, nothing for other keys or once cancelled.
TEST_F(UserDefaultsTest, ValuesObserverHasItsKeysAtOnceAndEachChange) {
    UserDefaults defaults("values");
    defaults.registerDefaults({{"pa", std::string("registered")}});
    defaults.set("pb", true);
    std::mutex mutex;
    std::vector<UserDefaults::Values> seen;
    auto last = [&] {
        std::lock_guard lock(mutex);
        return seen.back();
    };
    auto count = [&] {
        std::lock_guard lock(mutex);
        return seen.size();
    };
    auto subscription = defaults.observeValues("p", [&](const UserDefaults::Values& values) {
        std::lock_guard lock(mutex);
        seen.push_back(values);
    });
    ASSERT_EQ(count(), 1u);
    EXPECT_EQ(last(), (UserDefaults::Values{{"pa", std::string("registered")}, {"pb", true}}));
    defaults.set("pa", std::string("stored"));
    ASSERT_EQ(count(), 2u);
    EXPECT_EQ(last(), (UserDefaults::Values{{"pa", std::string("stored")}, {"pb", true}}));
    defaults.set("other", true);
    defaults.set("pa", std::string("stored"));
    EXPECT_EQ(count(), 2u) << "no change of its keys";
    defaults.removeObject("pb");
    EXPECT_EQ(last(), (UserDefaults::Values{{"pa", std::string("stored")}}));

    auto child = runWriter({"values", "pc"});
    EXPECT_EQ(child->waitUntilExit().status, 0);
    EXPECT_TRUE(testing_support::eventually([&] { return last().contains("pc"); }));
    subscription.cancel();
    const size_t told = count();
    defaults.set("pd", true);
    EXPECT_EQ(count(), told);
}

TEST_F(UserDefaultsTest, ConcurrentWritersInSeveralProcessesLoseNothing) {
    constexpr int kEach = 60;
    auto first = runWriter({"busy", "a", std::to_string(kEach)});
    auto second = runWriter({"busy", "b", std::to_string(kEach)});
    UserDefaults defaults("busy");
    for (int i = 0; i < kEach; ++i) defaults.set(std::string("c").append(std::to_string(i)), true);
    defaults.flush();
    EXPECT_EQ(first->waitUntilExit().status, 0);
    EXPECT_EQ(second->waitUntilExit().status, 0);

    auto stored = fileOf(defaults);
    EXPECT_EQ(stored.size(), 3u * kEach);
    for (const char* prefix : {"a", "b", "c"}) {
        for (int i = 0; i < kEach; ++i) EXPECT_TRUE(defaults.boolForKey(std::string(prefix).append(std::to_string(i)))) << prefix << i;
    }
}

}  // namespace
