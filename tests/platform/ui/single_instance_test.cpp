#include "platform/ui/single_instance.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoreApplication>
#include <atomic>

#include "platform/ui/main_queue_driver.hpp"
#include "platform/xpc/connection.hpp"
#include "platform/xpc/listener.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/widgets/widget_test.hpp"

namespace {

using platform::ui::SingleInstance;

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
    EXPECT_TRUE(SingleInstance::reopenRunningInstance(socket));
    EXPECT_TRUE(SingleInstance::reopenRunningInstance(socket));
    EXPECT_TRUE(testing_support::spinEventsUntil([&] { return reopened == 2; }));
}

TEST_F(SingleInstanceTest, aLaunchWithACommandHandsItToTheRunningInstanceOnItsMainQueue) {
    auto socket = SingleInstance::socketPath("com.example.instance-test");
    int reopened = 0;
    std::vector<std::string> commands;
    auto first = SingleInstance::claim(socket, [&] { ++reopened; },
                                       [&](const std::string& command) { commands.push_back(command); });
    ASSERT_TRUE(first);
    EXPECT_TRUE(SingleInstance::sendCommand(socket, "toggle-chat"));
    EXPECT_TRUE(SingleInstance::sendCommand(socket, "show-home"));
    EXPECT_TRUE(SingleInstance::reopenRunningInstance(socket)) << "a bare request still reopens";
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
    EXPECT_FALSE(SingleInstance::sendCommand(socket, "toggle-chat"));
    EXPECT_TRUE(SingleInstance::reopenRunningInstance(socket));
    EXPECT_EQ(reopened, 1);
    listener->invalidate();
}

TEST_F(SingleInstanceTest, theSocketOfAnInstanceThatEndedIsTakenOver) {
    auto socket = SingleInstance::socketPath("com.example.instance-test");
    {
        auto ended = SingleInstance::claim(socket, [] {});
        ASSERT_TRUE(ended);
    }
    EXPECT_FALSE(SingleInstance::reopenRunningInstance(socket)) << "nobody listens any more";
    auto next = SingleInstance::claim(socket, [] {});
    EXPECT_TRUE(next);
}

}  // namespace
