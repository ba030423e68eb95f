#include "service/codeium_server.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <fstream>
#include <regex>

#include "platform/core/error.hpp"
#include "platform/core/task.hpp"
#include "platform/core/text.hpp"
#include "platform/core/uuid.hpp"
#include "shared/log_categories.hpp"

namespace quillo {

namespace {

// The longest standard-error line kept while looking for the port.
constexpr size_t kMaxPendingLine = 64 * 1024;
// An announcement without a line end counts once the stream pauses this long.
constexpr platform::Duration kAnnouncementPause = platform::seconds(0.25);

// The arguments of a process, or nothing when it is gone or not ours.
std::optional<std::vector<std::string>> argumentsOfOurs(const std::filesystem::path& proc) {
    struct stat st {};
    if (::stat(proc.c_str(), &st) != 0 || st.st_uid != ::getuid()) return std::nullopt;
    std::ifstream in(proc / "cmdline", std::ios::binary);
    std::vector<std::string> arguments;
    for (std::string a; std::getline(in, a, '\0');) arguments.push_back(a);
    return arguments;
}

bool runsUnder(const std::vector<std::string>& arguments, const std::string& root) {
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "--manager_dir" && arguments[i + 1].starts_with(root)) return true;
    }
    return false;
}

}  // namespace

std::vector<pid_t> CodeiumServer::endServersLeftIn(const std::filesystem::path& managerRoot) {
    std::vector<pid_t> ended;
    const std::string root = managerRoot.string() + "/";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == ::getpid()) continue;
        auto before = argumentsOfOurs(entry.path());
        if (!before || !runsUnder(*before, root)) continue;
        // Through a pidfd, looked at again once held, so a pid reused
        // meanwhile is never hit.
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (pidfd < 0) continue;
        auto held = argumentsOfOurs(entry.path());
        if (held && *held == *before && ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0) {
            log::server().error("Codeium ended a language server left by an earlier run pid=%{public}d",
                                static_cast<int>(pid));
            pollfd gone{pidfd, POLLIN, 0};
            ::poll(&gone, 1, 2000);
            ended.push_back(pid);
        }
        ::close(pidfd);
    }
    return ended;
}

std::shared_ptr<CodeiumServer> CodeiumServer::create(const Options& options) {
    std::shared_ptr<CodeiumServer> server(new CodeiumServer(options));
    std::weak_ptr<CodeiumServer> weak = server;
    server->process_.setStandardOutputHandler([weak](std::string_view chunk) {
        if (auto self = weak.lock()) self->handleStandardOutput(chunk);
    });
    server->process_.setStandardErrorHandler([weak](std::string_view chunk) {
        if (auto self = weak.lock()) self->handleStandardError(chunk);
    });
    const auto managerDirectory = server->managerDirectory_;
    server->process_.setTerminationHandler([weak, managerDirectory](const platform::Process::Termination& end) {
        auto self = weak.lock();
        log::server().info("CodeiumServer process terminationHandler pid=%{public}d", static_cast<int>(end.pid));
        // The manager directory belongs to this run only.
        std::error_code ignored;
        std::filesystem::remove_all(managerDirectory, ignored);
        if (!self) return;
        std::function<void()> handler;
        {
            std::lock_guard lock(self->mutex_);
            handler = std::move(self->onTerminated_);
            self->onRunning_ = nullptr;
        }
        if (handler) handler();
    });
    return server;
}

CodeiumServer::CodeiumServer(const Options& options)
    : managerDirectory_(options.managerRoot / platform::Uuid::random().uuidString()) {
    std::filesystem::create_directories(managerDirectory_);  // throws filesystem_error
    std::filesystem::permissions(managerDirectory_, std::filesystem::perms::owner_all);
    process_.setExecutable(options.executable.string());
    process_.setArguments({"--api_server_url", options.apiUrl, "--manager_dir", managerDirectory_.string()});
    process_.setStandardInput(platform::Process::Stream::pipe);
    process_.setStandardOutput(platform::Process::Stream::pipe);
    process_.setStandardError(platform::Process::Stream::pipe);
    process_.setWorkingDirectory(options.workingDirectory.string());
    // A service that is killed or crashes takes its server along.
    process_.setParentDeathSignal(SIGKILL);
}

CodeiumServer::~CodeiumServer() {
    log::server().info("CodeiumServer deinit pid=%{public}d", static_cast<int>(processIdentifier()));
    stop();
    if (processIdentifier() == 0) {
        // Never launched: no termination report will remove the folder.
        std::error_code ignored;
        std::filesystem::remove_all(managerDirectory_, ignored);
    }
}

void CodeiumServer::setOnRunning(std::function<void(const std::string&)> handler) {
    std::lock_guard lock(mutex_);
    onRunning_ = std::move(handler);
}

void CodeiumServer::setOnTerminated(std::function<void()> handler) {
    std::lock_guard lock(mutex_);
    onTerminated_ = std::move(handler);
}

bool CodeiumServer::start() {
    if (process_.isRunning()) {
        log::server().info("CodeiumServer start() early return - process is already running pid=%{public}d",
                            static_cast<int>(processIdentifier()));
        return true;
    }
    log::server().info("CodeiumServer start pid=%{public}d", static_cast<int>(processIdentifier()));
    try {
        process_.launch();
    } catch (const std::exception& e) {
        {
            std::lock_guard lock(mutex_);
            auto* error = dynamic_cast<const platform::Error*>(&e);
            launchError_ = error ? static_cast<int>(error->code()) : -1;
        }
        log::server().error("CodeiumServer start error=%{public}@ pid=%{public}d", e.what(),
                            static_cast<int>(processIdentifier()));
        stop();
        std::error_code ignored;
        std::filesystem::remove_all(managerDirectory_, ignored);
        return false;
    }
    log::server().info("CodeiumServer start run pid=%{public}d", static_cast<int>(processIdentifier()));
    return true;
}

void CodeiumServer::stop() {
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    if (process_.isRunning()) {
        log::server().info("CodeiumServer stop - called process.terminate() pid=%{public}d",
                            static_cast<int>(processIdentifier()));
        process_.terminate();
    } else {
        log::server().info("CodeiumServer stop - called but process is not running pid=%{public}d",
                            static_cast<int>(processIdentifier()));
    }
}

void CodeiumServer::kill() { process_.kill(); }

std::optional<std::string> CodeiumServer::port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

bool CodeiumServer::isRunning() const { return process_.isRunning(); }

int CodeiumServer::launchError() const {
    std::lock_guard lock(mutex_);
    return launchError_;
}

bool CodeiumServer::isServing() const {
    std::lock_guard lock(mutex_);
    return !stopRequested_ && process_.isRunning();
}

pid_t CodeiumServer::processIdentifier() const { return process_.processIdentifier(); }

std::optional<std::string> CodeiumServer::parsePort(const std::string& line) {
    static const std::regex pattern("Language server listening on (random|fixed) port at (\\d{2,5})");
    std::smatch match;
    if (!std::regex_search(line, match, pattern)) return std::nullopt;
    const std::string digits = match[2];
    const long value = std::stol(digits);
    if (value < 1 || value > 65535) return std::nullopt;
    return digits;
}

void CodeiumServer::handleStandardOutput(std::string_view chunk) {
    if (!platform::text::isValidUtf8(chunk)) return;
    log::server().info("CodeiumLanguageServer stdout: %{public}s", chunk);
}

void CodeiumServer::handleStandardError(std::string_view chunk) {
    bool unfinished = false;
    uint64_t seen = 0;
    {
        std::unique_lock lock(mutex_);
        // Once the port is known the pipe is still read, and the text dropped.
        if (port_) return;
        if (platform::text::isValidUtf8(chunk)) log::server().error("CodeiumLanguageServer stderr: %{public}s", chunk);
        // The announcement may arrive split across reads: look per whole line.
        pendingLine_ += chunk;
        seen = ++stderrChunks_;
        std::string found;
        size_t start = 0;
        for (size_t end; (end = pendingLine_.find('\n', start)) != std::string::npos; start = end + 1) {
            if (auto port = parsePort(pendingLine_.substr(start, end - start))) {
                found = *port;
                break;
            }
        }
        pendingLine_.erase(0, found.empty() ? start : pendingLine_.size());
        if (pendingLine_.size() > kMaxPendingLine) pendingLine_.clear();
        // A line not ended yet counts once its digits are followed by
        // something else; digits at its very end may still grow.
        if (found.empty() && !pendingLine_.empty()) {
            if (auto port = parsePort(pendingLine_)) {
                if (std::isdigit(static_cast<unsigned char>(pendingLine_.back()))) {
                    unfinished = true;
                } else {
                    found = *port;
                }
            }
        }
        if (!found.empty()) {
            announceLocked(found, std::move(lock));
            return;
        }
    }
    if (!unfinished) return;
    // Or once the stream pauses there.
    std::weak_ptr<CodeiumServer> weak = weak_from_this();
    platform::Task<>::run([weak, seen] {
        platform::sleepFor(kAnnouncementPause);
        auto self = weak.lock();
        if (!self) return;
        std::unique_lock lock(self->mutex_);
        if (self->port_ || self->stderrChunks_ != seen) return;
        if (auto port = parsePort(self->pendingLine_)) self->announceLocked(*port, std::move(lock));
    });
}

// Stores the port, then tells the owner, outside the lock.
void CodeiumServer::announceLocked(const std::string& port, std::unique_lock<std::mutex> lock) {
    log::server().info("Parsed language server port: %{public}s pid=%{public}d", port,
                       static_cast<int>(process_.processIdentifier()));
    port_ = port;
    pendingLine_.clear();
    auto announce = std::move(onRunning_);
    if (lock.owns_lock()) lock.unlock();
    if (announce) announce(port);
}

}  // namespace quillo
