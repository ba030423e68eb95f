#include "service/codeium.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "service/codeium_client.hpp"
#include "shared/log_categories.hpp"

namespace quillo {

CodeiumError::CodeiumError(Case value)
    : platform::Error(kDomain, static_cast<int64_t>(value),
                      "The operation couldn\u2019t be completed. (Codeium.CodeiumError error " +
                          std::to_string(static_cast<int>(value)) + ".)"),
      value_(value) {}

std::shared_ptr<Codeium> Codeium::create(std::shared_ptr<CodeiumAuthProvider> auth,
                                         std::shared_ptr<CodeiumInstaller> installer, Settings settings) {
    return std::shared_ptr<Codeium>(new Codeium(std::move(auth), std::move(installer), std::move(settings)));
}

Codeium::Codeium(std::shared_ptr<CodeiumAuthProvider> auth, std::shared_ptr<CodeiumInstaller> installer,
                 Settings settings)
    : auth_(std::move(auth)), installer_(std::move(installer)), settings_(std::move(settings)) {}

void Codeium::setOnServerDidStart(std::function<void(const std::string&)> handler) {
    std::lock_guard lock(mutex_);
    onServerDidStart_ = std::move(handler);
}

bool Codeium::isServing() const {
    std::lock_guard lock(mutex_);
    return server_ && server_->isServing();
}

std::optional<platform::Task<>> Codeium::startServerIfNeeded() {
    if (isServing()) return std::nullopt;
    auto self = shared_from_this();
    return platform::Task<>::run([self] {
        self->installer_->installIfNeeded();
        self->startServer();
    });
}

void Codeium::startServer() {
    log::autocomplete().info("Codeium startServer");
    auto executable = installer_->installedExecutableURL();
    if (!executable) return;
    platform::Task<> task;
    bool joined = false;
    {
        std::lock_guard lock(startMutex_);
        if (startTask_.valid() && !startTask_.isCancelled() && !startTask_.isFinished()) {
            task = startTask_;
            joined = true;
        } else if (isServing()) {
            // A start that comes after another has finished finds its server
            // serving: one process at a time.
            return;
        } else {
            const uint64_t generation = ++startGeneration_;
            auto self = shared_from_this();
            startTask_ = platform::Task<>::run([self, path = *executable, generation] { self->startBody(path, generation); });
            task = startTask_;
        }
    }
    if (joined) log::autocomplete().info("Codeium startServer startServerTask task already running. returning task.value.");
    task.value();
}

void Codeium::startBody(const std::filesystem::path& executable, uint64_t generation) {
    // Whatever the outcome, this start is forgotten when it ends (unless a
    // newer one has taken its place).
    struct Forget {
        Codeium& facade;
        uint64_t generation;
        ~Forget() {
            std::lock_guard lock(facade.startMutex_);
            if (facade.startGeneration_ == generation) facade.startTask_ = {};
        }
    } forget{*this, generation};

    log::autocomplete().info("Codeium startServer startServerTask task enter");
    platform::Continuation<> started;
    // The first outcome decides; a port decides as soon as it is announced,
    // so the time limit passing while it is handed on fails nothing.
    auto decided = std::make_shared<std::atomic<bool>>(false);
    auto finish = [started, decided](std::exception_ptr error) {
        if (decided->exchange(true)) return;
        if (error) {
            started.resumeThrowing(error);
        } else {
            started.resume();
        }
    };
    log::autocomplete().info("Codeium startServer startServerTask withCheckedThrowingContinuation enter");

    auto server = CodeiumServer::create({executable, settings_.apiUrl, settings_.managerRoot, settings_.workingDirectory});
    // No process is launched without an API key.
    auth_->getHeartbeatMetadata();

    std::weak_ptr<Codeium> weakSelf = weak_from_this();
    std::weak_ptr<CodeiumServer> weakServer = server;
    server->setOnRunning([weakSelf, weakServer, started, decided](const std::string& port) {
        log::autocomplete().info("Codeium server started successfully");
        const bool inTime = !decided->exchange(true);
        auto self = weakSelf.lock();
        auto running = weakServer.lock();
        if (self && running) self->serverDidStart(running, port);
        if (inTime) started.resume();
    });
    const CodeiumServer* identity = server.get();
    server->setOnTerminated([weakSelf, identity, finish] {
        log::autocomplete().info("Codeium server terminated");
        if (auto self = weakSelf.lock()) self->serverTerminated(identity);
        // Ended before it announced its port: the start ends too.
        finish(std::make_exception_ptr(CodeiumError(CodeiumError::Case::serverNotStarted)));
    });
    bool launched = false;
    {
        // A restart while this start waited for the key made it stale: it
        // launches nothing. Checked and launched in one step, so a restart
        // either sees this server or stops this start.
        std::lock_guard current(startMutex_);
        if (startGeneration_ != generation || platform::isCancelled()) {
            log::autocomplete().info("Codeium startServer a newer start took over; launching nothing");
            throw CodeiumError(CodeiumError::Case::serverNotStarted);
        }
        {
            std::lock_guard lock(mutex_);
            if (server_ && server_->isRunning()) retired_.push_back(server_);
            server_ = server;
        }
        launched = server->start();
    }
    if (!launched) {
        {
            std::lock_guard lock(mutex_);
            if (server_ == server) server_ = nullptr;
        }
        if (server->launchError() == ENOEXEC) {
            // Not a program for this machine: the next request installs afresh.
            log::autocomplete().error("Codeium installed server cannot run here; removing it");
            installer_->remove();
        }
        finish(std::make_exception_ptr(CodeiumError(CodeiumError::Case::serverNotStarted)));
    }

    // A server that never announces its port does not hold the start for ever.
    const auto limit = settings_.startTimeLimit;
    auto timer = platform::Task<>::run([finish, limit] {
        if (platform::sleepFor(limit)) finish(std::make_exception_ptr(CodeiumError(CodeiumError::Case::getPortTimeout)));
    });
    try {
        started.wait();
    } catch (const CodeiumError& e) {
        timer.cancel();
        if (e.value() == CodeiumError::Case::getPortTimeout) {
            log::autocomplete().error("Codeium server announced no port in time; stopping it");
            server->stop();
        }
        throw;
    }
    timer.cancel();
}

void Codeium::serverDidStart(const std::shared_ptr<CodeiumServer>& server, const std::string& port) {
    std::function<void(const std::string&)> callback;
    {
        std::lock_guard lock(mutex_);
        // A server that is no longer current changes nothing.
        if (server_ != server) return;
        lastStart_ = platform::Clock::current().now();
        // The beats of an earlier server end; this one's first goes at once.
        heartbeatPort_ = port;
        ++heartbeatGeneration_;
        heartbeatTimer_.scheduleAfter(platform::Duration::zero());
        callback = onServerDidStart_;
    }
    if (callback) callback(port);
}

void Codeium::serverTerminated(const CodeiumServer* server) {
    std::lock_guard lock(mutex_);
    std::erase_if(retired_, [server](const auto& s) { return s.get() == server; });
    // The report of a server that is no longer current changes nothing.
    if (server_.get() != server) return;
    stopHeartbeatsLocked();
    server_ = nullptr;
}

// On the main queue: the beat only starts its request, whose answer comes
// on the network thread. The key was read (and kept) before the server was
// launched, so making the beat's metadata waits for no keyring.
void Codeium::beat() {
    std::string port;
    uint64_t generation = 0;
    {
        std::lock_guard lock(mutex_);
        if (!heartbeatPort_) return;
        port = *heartbeatPort_;
        generation = heartbeatGeneration_;
        ++beatsInFlight_;
    }
    std::weak_ptr<Codeium> weakSelf = weak_from_this();
    try {
        CodeiumClient(port, auth_).sendHeartbeat([weakSelf, generation] {
            if (auto self = weakSelf.lock()) self->beatAnswered(generation);
        });
    } catch (const std::exception&) {
        // No key for it: the next one follows.
        beatAnswered(generation);
    }
}

void Codeium::beatAnswered(uint64_t generation) {
    std::lock_guard lock(mutex_);
    --beatsInFlight_;
    if (heartbeatPort_ && generation == heartbeatGeneration_) heartbeatTimer_.scheduleAfter(settings_.heartbeatInterval);
}

void Codeium::stopHeartbeatsLocked() {
    heartbeatPort_.reset();
    ++heartbeatGeneration_;
    heartbeatTimer_.cancel();
}

std::string Codeium::getServerPort() {
    if (auto task = startServerIfNeeded()) {
        task->value();
    } else {
        // A server launched by a start still in flight: wait for its port.
        platform::Task<> inFlight;
        {
            std::lock_guard lock(startMutex_);
            if (startTask_.valid() && !startTask_.isCancelled()) inFlight = startTask_;
        }
        inFlight.wait();
    }
    std::lock_guard lock(mutex_);
    if (!server_) throw CodeiumError(CodeiumError::Case::serverNotStarted);
    auto port = server_->port();
    if (!port) throw CodeiumError(CodeiumError::Case::missingPort);
    return *port;
}

void Codeium::stopServer() {
    std::shared_ptr<CodeiumServer> server;
    {
        std::lock_guard lock(mutex_);
        server = server_;
    }
    if (server) server->stop();
}

bool Codeium::startInFlight() {
    if (restartStart_.valid() && !restartStart_.isFinished()) return true;
    std::lock_guard lock(startMutex_);
    return startTask_.valid() && !startTask_.isCancelled() && !startTask_.isFinished();
}

bool Codeium::restartServer(const std::function<void()>& beforeRestart) {
    std::lock_guard restart(restartMutex_);
    bool recent = false;
    {
        std::lock_guard lock(mutex_);
        recent = server_ && server_->isServing() && lastStart_ &&
                 platform::Clock::current().now() - *lastStart_ < settings_.restartWindow;
    }
    if (recent || startInFlight()) {
        log::autocomplete().info("Codeium restartServer joins the latest start");
        return false;
    }
    if (beforeRestart) beforeRestart();
    {
        // A start that has not launched yet never will.
        std::lock_guard lock(startMutex_);
        ++startGeneration_;
        if (startTask_.valid()) startTask_.cancel();
    }
    std::shared_ptr<CodeiumServer> old;
    {
        std::lock_guard lock(mutex_);
        old = std::move(server_);
        server_ = nullptr;
        stopHeartbeatsLocked();
        if (old && old->isRunning()) retired_.push_back(old);
    }
    if (old) old->stop();
    if (auto start = startServerIfNeeded()) restartStart_ = *start;
    return true;
}

void Codeium::shutdown(platform::Duration grace) {
    std::vector<std::shared_ptr<CodeiumServer>> servers;
    {
        std::lock_guard lock(mutex_);
        stopHeartbeatsLocked();
        servers = retired_;
        if (server_) servers.push_back(server_);
    }
    for (auto& s : servers) s->stop();
    auto anyRunning = [&] {
        return std::any_of(servers.begin(), servers.end(), [](auto& s) { return s->isRunning(); });
    };
    const auto step = platform::seconds(0.02);
    for (auto waited = platform::Duration::zero(); anyRunning() && waited < grace; waited += step) {
        platform::Clock::current().sleepFor(step, {});
    }
    for (auto& s : servers) {
        if (s->isRunning()) s->kill();
    }
    for (int i = 0; i < 100 && (anyRunning() || isHeartbeating()); ++i) platform::Clock::current().sleepFor(step, {});
}

bool Codeium::isHeartbeating() const {
    std::lock_guard lock(mutex_);
    return heartbeatPort_ || beatsInFlight_ > 0;
}

pid_t Codeium::currentServerPid() const {
    std::lock_guard lock(mutex_);
    return server_ ? server_->processIdentifier() : 0;
}

}  // namespace quillo
