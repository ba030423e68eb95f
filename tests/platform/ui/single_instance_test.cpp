#include "platform/ui/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <atomic>

#include "platform/core/clock.hpp"
#include "platform/core/task.hpp"
#include "platform/ui/main_queue_driver.hpp"
#include "platform/xpc/connection.hpp"
#include "platform/xpc/listener.hpp"
#include "tests/support/polling.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/widgets/widget_test.hpp"

namespace {

using platform::ui::SingleInstance;
using Answer = SingleInstance::Answer;

class SingleInstanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ui::driveMainQueueFromQt();
        chmod(runtime_.path().c_str(), 0700);
    }

    testing_support::TempDir runtime_;
    testing_support::ScopedEnv runtimeEnv_{"XDG_RUNTIME_DIR", runtime_.path().string()};
};

TEST_F(SingleInstanceTest, aSecondLaunchFindsTheFirstAndAsksItToReopenOnItsMainQueue) {
    auto socket = SingleInstance::socketPath("com.example.instance-test");
    int reopened = 0;
    auto first = SingleInstance::claim(socket, [&] { ++reopened; });
    ASSERT_TRUE(first);

    struct stat folder {};
    ASSERT_EQ(stat(socket.parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    struct stat file {};
    ASSERT_EQ(stat(socket.c_str(), &file), 0);
    EXPECT_EQ(file.st_mode & 0777, 0600u);

    EXPECT_EQ(SingleInstance::claim(socket, [] {}), nullptr) << "only one instance listens";
    EXPECT_EQ(SingleInstance::reopenRunningInstance(socket), Answer::taken);
    EXPECT_EQ(SingleInstance::reopenRunningInstance(socket), Answer::taken);
    EXPECT_TRUE(testing_support::spinEventsUntil([&] { return reopened == 2; }));
}

TEST_F(SingleInstanceTest, aLaunchWithACommandHandsItToTheRunningInstanceOnItsMainQueue) {
    auto socket = SingleInstance::socketPath("com.example.instance-test");
    int reopened = 0;
    std::vector<std::string> commands;
    auto first = SingleInstance::claim(socket, [&] { ++reopened; },
                                       [&](const std::string& command) {
                                           commands.push_back(command);
                                           return true;
                                       });
    ASSERT_TRUE(first);
    // The sender waits for the answer, which the main queue gives.
    auto toggle = platform::Task<Answer>::run([&] { return SingleInstance::sendCommand(socket, "toggle-chat"); });
    EXPECT_TRUE(testing_support::spinEventsUntil([&] { return toggle.isFinished(); }));
    EXPECT_EQ(toggle.value(), Answer::taken);
    auto home = platform::Task<Answer>::run([&] { return SingleInstance::sendCommand(socket, "show-home"); });
    EXPECT_TRUE(testing_support::spinEventsUntil([&] { return home.isFinished(); }));
    EXPECT_EQ(home.value(), Answer::taken);
    EXPECT_EQ(SingleInstance::reopenRunningInstance(socket), Answer::taken) << "a bare request still reopens";
    EXPECT_TRUE(testing_support::spinEventsUntil([&] { return commands.size() == 2 && reopened == 1; }));
    EXPECT_EQ(commands, (std::vector<std::string>{"toggle-chat", "show-home"}));
}

// An instance of a version without commands knows only the bare reopen.
TEST_F(SingleInstanceTest, anInstanceWithoutCommandsRefusesOneAndStillReopens) {
    auto socket = SingleInstance::socketPath("com.example.instance-test");
    auto listener = platform::xpc::Listener::forService(socket);
    platform::xpc::Interface older;
    older.add({"reopen", {}, std::vector<platform::xpc::Kinds>{}});
    auto object = std::make_shared<platform::xpc::ExportedObject>();
    std::atomic<int> reopened{0};
    object->on("reopen", [&](platform::xpc::Arguments, platform::xpc::Reply reply) {
        ++reopened;
        reply({});
    });
    listener->setAcceptHandler([&](const std::shared_ptr<platform::xpc::Connection>& connection) {
        connection->setExportedInterface(older);
        connection->setExportedObject(object);
        connection->resume();
        return true;
    });
    listener->resume();
    EXPECT_EQ(SingleInstance::sendCommand(socket, "toggle-chat"), Answer::refused);
    EXPECT_EQ(SingleInstance::reopenRunningInstance(socket), Answer::taken);
    EXPECT_EQ(reopened, 1);
    listener->invalidate();
}

TEST_F(SingleInstanceTest, theSocketOfAnInstanceThatEndedIsTakenOver) {
    auto socket = SingleInstance::socketPath("com.example.instance-test");
    {
        auto ended = SingleInstance::claim(socket, [] {});
        ASSERT_TRUE(ended);
    }
    EXPECT_EQ(SingleInstance::reopenRunningInstance(socket), Answer::absent) << "nobody listens any more";
    auto next = SingleInstance::claim(socket, [] {});
    EXPECT_TRUE(next);
}

// An instance stopped or stuck on its main queue: the sender gives up after
// the bound instead of waiting with it.
class UnansweringInstanceTest : public SingleInstanceTest {
protected:
    void SetUp() override {
        SingleInstanceTest::SetUp();
        platform::Clock::setCurrent(clock_);
    }
    void TearDown() override {
        {
            std::lock_guard lock(pending_->mutex);
            pending_->replies.clear();
        }
        clock_->releaseAll();
        platform::Clock::setCurrent(std::make_shared<platform::RealClock>());
    }

    // Listens at the socket with an object that takes every request and
    // answers as `answer` says; requests it keeps unanswered stay pending.
    std::unique_ptr<platform::xpc::Listener> listen(
        const std::filesystem::path& socket,
        std::function<void(platform::xpc::Reply, platform::xpc::Connection&)> answer) {
        auto listener = platform::xpc::Listener::forService(socket);
        platform::xpc::Interface interface;
        interface.add({"reopen", {}, std::vector<platform::xpc::Kinds>{}});
        interface.add({"perform", {platform::xpc::Kind::text}, std::vector<platform::xpc::Kinds>{}});
        listener->setAcceptHandler([pending = pending_, interface, answer](const std::shared_ptr<platform::xpc::Connection>& connection) {
            auto object = std::make_shared<platform::xpc::ExportedObject>();
            std::weak_ptr<platform::xpc::Connection> weak = connection;
            auto handler = [pending, answer, weak](platform::xpc::Arguments, platform::xpc::Reply reply) {
                std::lock_guard lock(pending->mutex);
                pending->replies.push_back(reply);
                if (auto strong = weak.lock()) answer(reply, *strong);
            };
            object->on("reopen", handler);
            object->on("perform", handler);
            connection->setExportedInterface(interface);
            connection->setExportedObject(object);
            connection->resume();
            return true;
        });
        listener->resume();
        return listener;
    }

    // Runs the request on a thread of its own until it has its answer;
    // with `timePasses`, the clock moves on to each sleeper's deadline that
    // lies at least `onlyPast` after the start (a shorter wait, for an answer
    // on its way, is left to end by itself).
    std::optional<Answer> answerOf(std::function<Answer()> request, bool timePasses = true,
                                   platform::Duration onlyPast = {}) {
        const auto start = clock_->now();
        auto task = platform::Task<Answer>::run(std::move(request));
        const bool finished = testing_support::eventually([&] {
            if (auto next = clock_->nextSleeperDeadline(); next && timePasses && *next - start >= onlyPast) {
                clock_->setNow(*next);
            }
            return task.isFinished();
        });
        if (!finished) return std::nullopt;
        return task.value();
    }

    std::shared_ptr<platform::ManualClock> clock_ = std::make_shared<platform::ManualClock>();
    // Shared with the handlers: a request that reaches the connection late,
    // after the test gave up on it, still finds them.
    struct Pending {
        std::mutex mutex;
        std::vector<platform::xpc::Reply> replies;
    };
    std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
};

TEST_F(UnansweringInstanceTest, aSilentInstanceIsGivenUpAfterTheBound) {
    auto socket = SingleInstance::socketPath("com.example.instance-test");
    auto listener = listen(socket, [](platform::xpc::Reply, platform::xpc::Connection&) {});
    EXPECT_EQ(answerOf([&] { return SingleInstance::sendCommand(socket, "toggle-chat"); }),
              Answer::silent);
    EXPECT_EQ(answerOf([&] { return SingleInstance::reopenRunningInstance(socket); }), Answer::silent);
    EXPECT_EQ(answerOf([&] { return SingleInstance::quitRunningInstance(socket); }), Answer::silent);
    listener->invalidate();
}

// An instance of an older version takes "quit" as it takes anything, and
// stays; one that ends closes the connection, which the sender waits for.
TEST_F(UnansweringInstanceTest, aQuitCountsOnlyOnceTheInstanceHasEnded) {
    auto socket = SingleInstance::socketPath("com.example.instance-test");
    {
        auto stays = listen(socket, [](platform::xpc::Reply reply, platform::xpc::Connection&) { reply({}); });
        // Time passes only once the answer is in and the wait is for the end.
        EXPECT_EQ(answerOf([&] { return SingleInstance::quitRunningInstance(socket); }, true, SingleInstance::kEndBound),
                  Answer::stayed);
        stays->invalidate();
    }
    std::filesystem::remove(socket);
    auto ends = listen(socket, [](platform::xpc::Reply reply, platform::xpc::Connection& connection) {
        reply({});
        connection.invalidate();
    });
    EXPECT_EQ(answerOf([&] { return SingleInstance::quitRunningInstance(socket); }, false), Answer::taken);
    ends->invalidate();
}

TEST_F(SingleInstanceTest, aCommandTheInstanceDoesNotKnowIsRefused) {
    auto socket = SingleInstance::socketPath("com.example.instance-test");
    auto first = SingleInstance::claim(socket, [] {}, [](const std::string& command) { return command == "quit"; });
    ASSERT_TRUE(first);
    auto unknown = platform::Task<Answer>::run([&] { return SingleInstance::sendCommand(socket, "fly"); });
    EXPECT_TRUE(testing_support::spinEventsUntil([&] { return unknown.isFinished(); }));
    EXPECT_EQ(unknown.value(), Answer::refused);
}

}  // namespace
