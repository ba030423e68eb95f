#include "service/codeium_server.hpp"

#include <regex>

#include "platform/core/text.hpp"
#include "platform/core/uuid.hpp"
#include "shared/log_categories.hpp"

namespace quillo {

namespace {

// The longest standard-error line kept while looking for the port.
constexpr size_t kMaxPendingLine = 64 * 1024;

}  // namespace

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
    server->process_.setTerminationHandler([weak, managerDirectory](const platform::Process::Termination&) {
        auto self = weak.lock();
        log::server().error("CodeiumServer process terminationHandler pid=%{public}d",
                            self ? static_cast<int>(self->processIdentifier()) : 0);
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
}

CodeiumServer::~CodeiumServer() {
    log::server().error("CodeiumServer deinit pid=%{public}d", static_cast<int>(processIdentifier()));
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
        log::server().error("CodeiumServer start() early return - process is already running pid=%{public}d",
                            static_cast<int>(processIdentifier()));
        return true;
    }
    log::server().error("CodeiumServer start pid=%{public}d", static_cast<int>(processIdentifier()));
    try {
        process_.launch();
    } catch (const std::exception& e) {
        log::server().error("CodeiumServer start error=%{public}@ pid=%{public}d", e.what(),
                            static_cast<int>(processIdentifier()));
        stop();
        std::error_code ignored;
        std::filesystem::remove_all(managerDirectory_, ignored);
        return false;
    }
    log::server().error("CodeiumServer start run pid=%{public}d", static_cast<int>(processIdentifier()));
    return true;
}

void CodeiumServer::stop() {
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    if (process_.isRunning()) {
        log::server().error("CodeiumServer stop - called process.terminate() pid=%{public}d",
                            static_cast<int>(processIdentifier()));
        process_.terminate();
    } else {
        log::server().error("CodeiumServer stop - called but process is not running pid=%{public}d",
                            static_cast<int>(processIdentifier()));
    }
}

void CodeiumServer::kill() { process_.kill(); }

std::optional<std::string> CodeiumServer::port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

bool CodeiumServer::isRunning() const { return process_.isRunning(); }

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
    std::function<void(const std::string&)> announce;
    std::string found;
    {
        std::lock_guard lock(mutex_);
        // Once the port is known the pipe is still read, and the text dropped.
        if (port_) return;
        if (platform::text::isValidUtf8(chunk)) log::server().error("CodeiumLanguageServer stderr: %{public}s", chunk);
        // The announcement may arrive split across reads: look per whole line.
        pendingLine_ += chunk;
        size_t start = 0;
        for (size_t end; (end = pendingLine_.find('\n', start)) != std::string::npos; start = end + 1) {
            if (auto port = parsePort(pendingLine_.substr(start, end - start))) {
                found = *port;
                break;
            }
        }
        pendingLine_.erase(0, found.empty() ? start : pendingLine_.size());
        if (pendingLine_.size() > kMaxPendingLine) pendingLine_.clear();
        if (found.empty()) return;
        log::server().info("Parsed language server port: %{public}s pid=%{public}d", found,
                           static_cast<int>(process_.processIdentifier()));
        port_ = found;
        announce = std::move(onRunning_);
    }
    if (announce) announce(found);
}

}  // namespace quillo
