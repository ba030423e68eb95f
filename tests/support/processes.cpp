#include "tests/support/processes.hpp"

#include <signal.h>
#include <sys/types.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/polling.hpp"

namespace testing_support {

namespace {

std::vector<pid_t> processesWithEnvironmentEntry(const std::string& entry) {
    std::vector<pid_t> found;
    for (const auto& process : std::filesystem::directory_iterator("/proc")) {
        const std::string name = process.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream environment(process.path() / "environ", std::ios::binary);
        for (std::string variable; std::getline(environment, variable, '\0');) {
            if (variable != entry) continue;
            found.push_back(std::stoi(name));
            break;
        }
    }
    return found;
}

}  // namespace

bool stopProcessesStartedFor(const std::filesystem::path& runtimeFolder) {
    const std::string marker = "XDG_RUNTIME_DIR=" + runtimeFolder.string();
    return eventually([&] {
        const auto found = processesWithEnvironmentEntry(marker);
        for (pid_t pid : found) ::kill(pid, SIGTERM);
        return found.empty();
    });
}

RunningProgram::RunningProgram(const std::string& executable, std::vector<std::string> arguments,
                               std::vector<std::string> environment) {
    process_.setExecutable(executable);
    process_.setArguments(std::move(arguments));
    if (!environment.empty()) process_.setEnvironment(std::move(environment));
    process_.setStandardOutput(platform::Process::Stream::pipe);
    process_.setStandardError(platform::Process::Stream::pipe);
    auto collect = [this](std::string_view chunk) {
        std::lock_guard lock(mutex_);
        output_.append(chunk);
    };
    process_.setStandardOutputHandler(collect);
    process_.setStandardErrorHandler(collect);
    // Nothing outlives a test program that crashed.
    process_.setParentDeathSignal(SIGKILL);
    process_.launch();
}

RunningProgram::~RunningProgram() {
    if (process_.isRunning()) {
        process_.sendSignal(SIGCONT);
        process_.terminate();
        // A program that holds on (an editor asking to save) is killed.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (process_.isRunning() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (process_.isRunning()) process_.kill();
    }
    process_.waitUntilExit();
}

std::string RunningProgram::output() {
    std::lock_guard lock(mutex_);
    return output_;
}

size_t RunningProgram::count(const std::string& text) {
    const std::string all = output();
    size_t n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
    return n;
}

bool RunningProgram::waitForOutput(const std::string& text, std::chrono::milliseconds bound) {
    return eventually([&] { return output().find(text) != std::string::npos; }, bound);
}

PrivateSessionBus::PrivateSessionBus(const std::filesystem::path& folder) {
    const auto config = folder / "session-bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
                             "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                             "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                             "</policy></busconfig>\n";
    daemon_ = std::make_unique<RunningProgram>("/usr/bin/dbus-daemon", std::vector<std::string>{
                                                   "--config-file=" + config.string(), "--nofork", "--print-address=1"});
    // The address is the line that starts with "unix:"; the daemon may warn
    // on the same pipe first.
    std::string output;
    size_t start = std::string::npos;
    eventually([&] {
        output = daemon_->output();
        start = output.rfind("unix:", 0) == 0 ? 0 : output.find("\nunix:");
        if (start != std::string::npos && start > 0) ++start;
        return start != std::string::npos && output.find('\n', start) != std::string::npos;
    });
    if (start == std::string::npos || output.find('\n', start) == std::string::npos) return;
    address_ = output.substr(start, output.find('\n', start) - start);
}

}  // namespace testing_support
