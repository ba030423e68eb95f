#include "tests/support/xvfb.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>

#include "platform/process/process.hpp"
#include "tests/support/polling.hpp"

namespace testing_support {

std::optional<std::string> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        auto candidate = std::filesystem::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::nullopt;
}

bool runProgram(const std::string& program, const std::vector<std::string>& arguments) {
    auto path = findProgram(program);
    if (!path) return false;
    platform::Process process;
    process.setExecutable(*path);
    process.setArguments(arguments);
    process.setStandardOutput(platform::Process::Stream::null);
    process.launch();
    auto end = process.waitUntilExit();
    return end.reason == platform::Process::TerminationReason::exit && end.status == 0;
}

namespace {
std::unique_ptr<XvfbServer>& sharedSlot() {
    static std::unique_ptr<XvfbServer> slot;
    return slot;
}
}  // namespace

XvfbServer* XvfbServer::shared() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto xvfb = findProgram("Xvfb");
        if (!xvfb) return;
        std::unique_ptr<XvfbServer> server(new XvfbServer());
        auto output = std::make_shared<std::string>();
        auto mutex = std::make_shared<std::mutex>();
        server->process_ = std::make_unique<platform::Process>();
        auto& p = *server->process_;
        p.setExecutable(*xvfb);
        // -displayfd: the server picks a free display and writes its number.
        // -noreset: by default the server resets when its last client leaves,
        // dropping grabs, lock states and the next test's new connection.
        p.setArguments({"-displayfd", "1", "-noreset", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        p.setStandardOutput(platform::Process::Stream::pipe);
        p.setStandardError(platform::Process::Stream::null);
        p.setStandardOutputHandler([output, mutex](std::string_view chunk) {
            std::lock_guard lock(*mutex);
            output->append(chunk);
        });
        p.launch();
        eventually([&] {
            if (!p.isRunning()) return true;
            std::lock_guard lock(*mutex);
            const auto end = output->find('\n');
            if (end != std::string::npos) server->display_ = ":" + output->substr(0, end);
            return end != std::string::npos;
        });
        if (server->display_.empty()) return;
        ::setenv("DISPLAY", server->display_.c_str(), 1);
        sharedSlot() = std::move(server);
    });
    return sharedSlot().get();
}

void XvfbServer::stopShared() { sharedSlot().reset(); }

XvfbServer::~XvfbServer() {
    if (process_ && process_->isRunning()) {
        process_->terminate();
        process_->waitUntilExit();
    }
}

}  // namespace testing_support
