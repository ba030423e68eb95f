#include "platform/process/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <mutex>
#include <sstream>

#include "platform/core/error.hpp"
#include "platform/core/manual_time.hpp"

using platform::Process;

namespace {

// Collects a child's output and end from the monitor thread.
struct Recorder {
    std::mutex mutex;
    std::string out, err;
    std::optional<Process::Termination> ended;

    void attach(Process& p) {
        p.setStandardOutputHandler([this](std::string_view c) { std::lock_guard l(mutex); out += c; });
        p.setStandardErrorHandler([this](std::string_view c) { std::lock_guard l(mutex); err += c; });
        p.setTerminationHandler([this](const Process::Termination& t) { std::lock_guard l(mutex); ended = t; });
    }
    std::string output() { std::lock_guard l(mutex); return out; }
    std::string errors() { std::lock_guard l(mutex); return err; }
    std::optional<Process::Termination> end() { std::lock_guard l(mutex); return ended; }
};

struct ProcessTest : testing::Test {
    platform::ManualTime time;
    Recorder rec;

    void runPiped(Process& p, const std::string& exe, std::vector<std::string> args) {
        p.setExecutable(exe);
        p.setArguments(std::move(args));
        p.setStandardOutput(Process::Stream::pipe);
        p.setStandardError(Process::Stream::pipe);
        rec.attach(p);
        p.launch();
    }
    bool waitEnd() { return time.runUntil([&] { return rec.end().has_value(); }); }
};

TEST_F(ProcessTest, passesArgumentsVerbatimWithoutAShell) {
    Process p;
    runPiped(p, "/bin/echo", {"$HOME", "a b;", "`id`", "*"});
    ASSERT_TRUE(waitEnd());
    EXPECT_EQ(rec.output(), "$HOME a b; `id` *\n");
    EXPECT_EQ(rec.end()->reason, Process::TerminationReason::exit);
    EXPECT_EQ(rec.end()->status, 0);
    EXPECT_FALSE(p.isRunning());
}

TEST_F(ProcessTest, reportsExitStatusAndStandardErrorApart) {
    Process p;
    runPiped(p, "/bin/sh", {"-c", "echo out; echo err >&2; exit 3"});
    ASSERT_TRUE(waitEnd());
    EXPECT_EQ(rec.output(), "out\n");
    EXPECT_EQ(rec.errors(), "err\n");
    EXPECT_EQ(rec.end()->status, 3);
    EXPECT_EQ(p.waitUntilExit().status, 3);
}

TEST_F(ProcessTest, feedsStandardInputAndDeliversLargeOutputWhole) {
    Process p;
    p.setStandardInput(Process::Stream::pipe);
    runPiped(p, "/bin/cat", {});
    std::string big(1 << 20, 'x');
    for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + (i / 4096) % 26);
    // Written from another thread: cat blocks on a full output pipe until the
    // monitor reads it, so the write must not hold up the reader.
    std::thread writer([&] {
        EXPECT_TRUE(p.writeStandardInput(big));
        p.closeStandardInput();
    });
    ASSERT_TRUE(waitEnd());
    writer.join();
    EXPECT_EQ(rec.output(), big);
    EXPECT_EQ(rec.end()->status, 0);
}

TEST_F(ProcessTest, terminateEndsTheChildWithSigterm) {
    Process p;
    runPiped(p, "/bin/sleep", {"100"});
    EXPECT_TRUE(p.isRunning());
    EXPECT_GT(p.processIdentifier(), 0);
    p.terminate();
    ASSERT_TRUE(waitEnd());
    EXPECT_EQ(rec.end()->reason, Process::TerminationReason::uncaughtSignal);
    EXPECT_EQ(rec.end()->status, SIGTERM);
}

TEST_F(ProcessTest, childCanBeTerminatedEvenWhenTheParentBlocksSigterm) {
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, &old);
    Process p;
    runPiped(p, "/bin/sleep", {"100"});
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    p.terminate();
    ASSERT_TRUE(waitEnd());
    EXPECT_EQ(rec.end()->status, SIGTERM);
}

TEST_F(ProcessTest, launchFailureThrowsPosixError) {
    Process p;
    p.setExecutable("/nonexistent/program");
    try {
        p.launch();
        FAIL() << "launch should fail";
    } catch (const platform::Error& e) {
        EXPECT_EQ(e.domain(), "NSPOSIXErrorDomain");
        EXPECT_EQ(e.code(), ENOENT);
    }
    EXPECT_FALSE(p.isRunning());
    EXPECT_EQ(p.processIdentifier(), 0);
}

TEST_F(ProcessTest, childInheritsNoDescriptorOfOurs) {
    int leaky = ::open("/dev/null", O_RDONLY);  // deliberately not close-on-exec
    ASSERT_GE(leaky, 3);
    Process p;
    runPiped(p, "/bin/ls", {"-1", "/proc/self/fd"});
    ASSERT_TRUE(waitEnd());
    ::close(leaky);
    // 0, 1 and 2, plus the one ls opens to read the directory.
    EXPECT_EQ(rec.output(), "0\n1\n2\n3\n");
}

TEST_F(ProcessTest, runsInTheGivenDirectoryWithTheGivenEnvironment) {
    Process p;
    p.setWorkingDirectory("/tmp");
    p.setEnvironment({"ONLY=one"});
    runPiped(p, "/bin/sh", {"-c", "pwd; env | grep -v '^PWD=' | sort"});
    ASSERT_TRUE(waitEnd());
    EXPECT_EQ(rec.output(), "/tmp\nONLY=one\n");
}

}  // namespace
