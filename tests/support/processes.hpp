#pragma once
// Programs a test starts and reads, and processes a program under test
// started and left behind, found by their environment.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process/process.hpp"

namespace testing_support {

// Ends every process whose environment holds XDG_RUNTIME_DIR=<folder>, such
// as the service a program started for its own runtime folder, which
// outlives that program; waits, bounded, until they are gone. False when
// some are still there.
bool stopProcessesStartedFor(const std::filesystem::path& runtimeFolder);

// A program started for a test, its standard output and error collected into
// one text; ended (resumed first, if stopped) with the object, killed when
// it is still there 5 s after SIGTERM. An empty
// environment inherits the test's.
class RunningProgram {
public:
    RunningProgram(const std::string& executable, std::vector<std::string> arguments,
                   std::vector<std::string> environment = {});
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    std::string output();
    // How many times the text stands in the output so far.
    size_t count(const std::string& text);
    bool waitForOutput(const std::string& text, std::chrono::milliseconds bound = std::chrono::seconds(20));
    platform::Process& process() { return process_; }

private:
    platform::Process process_;
    std::mutex mutex_;
    std::string output_;
};

// A D-Bus session bus of a test's own, in the folder. It starts no
// services: a program on it finds no keyring, and starts nothing (the
// accessibility bus launcher, say) that would outlive the test on the
// suite's bus and stand in the way of another test's.
class PrivateSessionBus {
public:
    explicit PrivateSessionBus(const std::filesystem::path& folder);
    // Empty when the daemon did not come up.
    const std::string& address() const { return address_; }

private:
    std::unique_ptr<RunningProgram> daemon_;
    std::string address_;
};

}  // namespace testing_support
