#include "shared/halvane_client.hpp"

#include "platform/core/clock.hpp"
#include "platform/core/text.hpp"
#include "shared/halvane_transport.hpp"
#include "shared/log_categories.hpp"
#include "shared/service_manager.hpp"

namespace quillo {

using platform::ErrorObject;

namespace {

const char* caseText(HalvaneClient::HalvaneClientError::Case c) {
    switch (c) {
        case HalvaneClient::HalvaneClientError::Case::nilProxy: return "nilProxy";
        case HalvaneClient::HalvaneClientError::Case::maxRetriesExceeded: return "maxRetriesExceeded";
        case HalvaneClient::HalvaneClientError::Case::aborted: return "aborted";
    }
    return "";
}

// Connections tried at once before a refused one counts as failed.
constexpr int kConnectAttempts = 3;

// The language server's refusal body says the request was cancelled.
bool saysCanceled(const std::string& body) {
    try {
        auto json = platform::json::parse(body);
        return platform::json::require<std::string>(json, "code") == "canceled" &&
               (platform::json::require<std::string>(json, "message"), true);
    } catch (const platform::Error&) {
        return false;
    }
}

}  // namespace

HalvaneClient::HalvaneClientError::HalvaneClientError(Case value)
    : platform::Error(kDomain, static_cast<int64_t>(value), caseText(value)), value_(value) {}

HalvaneClient::Environment HalvaneClient::Environment::standard() {
    return Environment{
        [] { return halvaneSocketPath(); },
        [] { ServiceManager::startServiceIfNeeded(); },
        [] {
            if (ServiceManager::usesAppService()) {
                ServiceManager::registerWithSMAppService();
            } else {
                ServiceManager::registerWithLegacy();
            }
        },
    };
}

HalvaneClient& HalvaneClient::shared() {
    // Never destroyed: tasks and handlers may outlive static destruction.
    static auto* instance = new std::shared_ptr<HalvaneClient>(make(Environment::standard()));
    return **instance;
}

std::shared_ptr<HalvaneClient> HalvaneClient::make(Environment environment) {
    return std::shared_ptr<HalvaneClient>(new HalvaneClient(std::move(environment)));
}

void HalvaneClient::connect() {
    actor_.run([&] {
        if (connection_) {
            log::xpc().error("XPC connect() called but connection is not nil.");
            return;
        }
        // A service that is starting may refuse a connection for a moment:
        // a socket that is there but refuses is tried again at once, a few
        // times, rather than through the repair and its pause. A connection
        // left behind finds another in place when its invalidation handler
        // runs, and changes nothing.
        for (int attempt = 1;; ++attempt) {
            log::xpc().info("XPC client v3 connecting to service=%s", kHalvaneServiceName);
            std::filesystem::path socket;
            try {
                if (environment_.prepareConnection) environment_.prepareConnection();
                socket = environment_.socketPath();
            } catch (const std::exception& e) {
                log::xpc().error("XPC connect() failed: %{public}s", e.what());
                return;
            }
            auto connection = platform::xpc::Connection::toService(socket);
            std::weak_ptr<HalvaneClient> weak = weak_from_this();
            std::weak_ptr<platform::xpc::Connection> which = connection;
            connection->setInterruptionHandler([weak, which] {
                log::xpc().error(
                    "XPC connection interrupted. This is an interruption handler that is called if the remote process "
                    "exits or crashes.");
                if (auto self = weak.lock()) self->onConnectionEnded(which.lock(), true);
            });
            connection->setInvalidationHandler([weak, which] {
                log::xpc().error(
                    "XPC connection invalidated. This is an invalidation handler that is called if the connection can "
                    "not be formed or the connection has terminated and may not be re-established.");
                if (auto self = weak.lock()) self->onConnectionEnded(which.lock(), false);
            });
            connection->setRemoteInterface(halvaneInterface());
            connection_ = connection;
            connection->resume();
            std::error_code ignored;
            if (connection->peerPid() || attempt == kConnectAttempts || !std::filesystem::exists(socket, ignored)) return;
        }
    });
}

// Both handlers forget the connection and stop the heartbeat loop, on the
// client's executor; a late handler of a connection already replaced leaves
// the new one alone.
void HalvaneClient::onConnectionEnded(const std::shared_ptr<platform::xpc::Connection>& which, bool) {
    auto self = shared_from_this();
    platform::Task<>::run([self, which] {
        self->actor_.run([&] {
            if (which && self->connection_ == which) self->disconnect();
        });
    });
}

void HalvaneClient::disconnect() {
    actor_.run([&] {
        log::xpc().info("XPC client disconnect");
        if (heartbeatTask_.valid()) heartbeatTask_.cancel();
        if (connection_) {
            auto connection = std::move(connection_);
            connection_ = nullptr;
            connection->invalidate();
        }
    });
}

std::shared_ptr<HalvaneProtocol> HalvaneClient::getProxyImpl() {
    return actor_.run([&]() -> std::shared_ptr<HalvaneProtocol> {
        log::xpc().info("XPC getProxyImpl");
        if (!connection_) connect();
        if (!connection_) {
            log::xpc().error("XPC getProxyImpl connection is nil");
            return nullptr;
        }
        std::weak_ptr<HalvaneClient> weak = weak_from_this();
        std::weak_ptr<platform::xpc::Connection> which = connection_;
        auto remote = connection_->remoteObjectProxy([weak, which](const ErrorObject& error) {
            if (auto self = weak.lock()) self->onProxyError(error, which);
        });
        return std::make_shared<HalvaneProxy>(std::move(remote));
    });
}

// An error of a proxy whose connection has since been replaced (a call that
// failed with the old service, reported after the repair) leaves the new
// connection alone.
void HalvaneClient::onProxyError(const ErrorObject& error, const std::weak_ptr<platform::xpc::Connection>& which) {
    log::xpc().error("XPC remoteObjectProxyWithErrorHandler error = %{public}@", error.description());
    auto self = shared_from_this();
    platform::Task<>::run([self, which] {
        self->actor_.run([&] {
            if (self->reloadTask_.valid() && !self->reloadTask_.isCancelled()) return;
            if (self->connection_ && self->connection_ != which.lock()) return;
            self->reloadTask_ = platform::Task<std::shared_ptr<HalvaneProtocol>>::run([self] {
                return self->actor_.run([&] {
                    log::xpc().info("XPC remoteObjectProxyWithErrorHandler reloadTask enter");
                    self->disconnect();
                    {
                        // Registration runs off the executor.
                        platform::detail::SuspendActors offExecutor;
                        self->environment_.registerAgent();
                    }
                    platform::sleepFor(platform::seconds(2));
                    auto proxy = self->getProxyImpl();
                    self->reloadTask_ = {};
                    return proxy;
                });
            });
        });
    });
}

std::shared_ptr<HalvaneProtocol> HalvaneClient::getProxy() {
    return actor_.run([&] {
        log::xpc().info("XPC getProxy");
        if (reloadTask_.valid() && !reloadTask_.isCancelled()) {
            log::xpc().info("XPC getProxy await reloadTask");
            auto repair = reloadTask_;
            return repair.value();  // the executor is free while it waits
        }
        return getProxyImpl();
    });
}

void HalvaneClient::heartbeat() {
    actor_.run([&] {
        log::xpc().info("XPC client heartbeat");
        lastHeartbeatTime_ = platform::Clock::current().now();
        startHeartbeatIfNotStarted();
    });
}

void HalvaneClient::startHeartbeatIfNotStarted() {
    actor_.run([&] {
        if (heartbeatTask_.valid() && !heartbeatTask_.isCancelled()) return;
        auto self = shared_from_this();
        heartbeatTask_ = platform::Task<>::run([self] { self->actor_.run([&] { self->heartbeatLoop(); }); });
    });
}

void HalvaneClient::heartbeatLoop() {
    log::xpc().info("XPC client heartbeat task enter");
    const auto threshold = platform::seconds(heartbeatInactivityThresholdMinutes * 60.0);
    for (;;) {
        platform::sleepFor(platform::seconds(heartbeatIntervalMinutes * 60.0));
        if (platform::isCancelled()) return;
        const auto now = platform::Clock::current().now();
        if (!lastHeartbeatTime_ || now - *lastHeartbeatTime_ > threshold) {
            log::xpc().error("XPC client failed heartbeat check. Stopping heartbeatTask.");
            heartbeatTask_.cancel();
            return;
        }
        sendHeartbeat();
    }
}

void HalvaneClient::sendHeartbeat() {
    actor_.run([&] {
        log::xpc().info("XPC client sendHeartbeat - calling proxy.heartbeat");
        auto proxy = getProxy();
        if (!proxy) return;
        proxy->heartbeat([](std::optional<ErrorObject>) {
            log::xpc().info("XPC client sendHeartbeat - received response from proxy.heartbeat");
        });
    });
}

std::optional<Prediction> HalvaneClient::getCompletion(const CompletionContextProtocol& context, platform::Uuid taskId) {
    return actor_.run([&]() -> std::optional<Prediction> {
        const std::string id = taskId.uuidString();
        log::xpc().info("XPC client getCompletion, taskId=%{public}s", id);
        std::string data = encodeJson(context);
        auto proxy = getProxy();
        if (!proxy) throw HalvaneClientError(HalvaneClientError::Case::nilProxy);
        return platform::withContinuation<std::optional<Prediction>>(
            [&](platform::Continuation<std::optional<Prediction>> continuation) {
                log::xpc().info("XPC client calling proxy.getCompletion. taskId=%{public}s", id);
                proxy->getCompletion(std::move(data), taskId,
                                     [continuation, proxy, id](std::optional<std::string> reply,
                                                               std::optional<ErrorObject> error) {
                                         log::xpc().info(
                                             "XPC client getCompletion service returned a response. taskId=%{public}s",
                                             id);
                                         if (error) {
                                             if (error->domain == "NSURLErrorDomain") proxy->restartServer();
                                             continuation.resumeThrowing(platform::Error(*error));
                                         } else if (!reply) {
                                             log::xpc().info(
                                                 "XPC client getCompletion service returned nil completion. "
                                                 "taskId=%{public}s",
                                                 id);
                                             continuation.resume(std::nullopt);
                                         } else {
                                             try {
                                                 continuation.resume(decodeJson<Prediction>(*reply));
                                             } catch (...) {
                                                 continuation.resumeThrowing(std::current_exception());
                                             }
                                         }
                                     });
            });
    });
}

bool HalvaneClient::offerAcceptance(const Acceptance& acceptance) {
    auto proxy = getProxy();
    if (!proxy) return false;
    return platform::withContinuation<bool>([&](platform::Continuation<bool> continuation) {
        proxy->offerAcceptance(encodeJson(acceptance), [continuation](std::optional<ErrorObject> error) {
            if (error) log::xpc().error("XPC client offerAcceptance error=%{public}@", error->localizedDescription());
            continuation.resume(!error);
        });
    });
}

platform::Task<std::optional<Prediction>> HalvaneClient::getCompletion(const CompletionContextProtocol& context,
                                                                       int maxRetries, platform::Uuid taskId) {
    CompletionContext copy(context.filePath(), context.text(), context.cursorPosition());
    auto self = shared_from_this();
    return platform::Task<std::optional<Prediction>>::run([self, copy = std::move(copy), maxRetries, taskId] {
        return self->actor_.run([&]() -> std::optional<Prediction> {
            const std::string id = taskId.uuidString();
            long attempts = 0;
            for (;;) {
                try {
                    return self->getCompletion(copy, taskId);
                } catch (const std::exception& e) {
                    const long retriesLeft = maxRetries - attempts;
                    const auto* error = dynamic_cast<const platform::Error*>(&e);
                    auto body = error ? invalidResponseBody(error->object()) : std::nullopt;
                    if (body && *body) {
                        if (saysCanceled(**body)) {
                            log::autocomplete().info(
                                "XPC client getCompletion invalidResponse says canceled. Returning nil completion "
                                "instead of erroring. taskId=%{public}s",
                                id);
                            return std::nullopt;
                        }
                        log::autocomplete().error(
                            "XPC client getCompletion couldn't decode invalidResponse=%s. Retries left: "
                            "%{public}ld. taskId=%{public}s",
                            platform::text::isValidUtf8(**body) ? **body : std::string("<unable to decode>"), retriesLeft, id);
                    } else if (body) {
                        log::autocomplete().error(
                            "XPC client getCompletion invalidResponse but no data. Retries left: %{public}ld. "
                            "taskId=%{public}s",
                            retriesLeft, id);
                    } else {
                        log::autocomplete().error(
                            "XPC client getCompletion error=%{public}@. Retries left: %{public}ld. taskId=%{public}s",
                            platform::errorDescription(e), retriesLeft, id);
                    }
                }
                ++attempts;
                if (attempts > maxRetries) throw HalvaneClientError(HalvaneClientError::Case::maxRetriesExceeded);
                platform::checkCancellation();
                platform::sleepFor(platform::seconds(1));
                platform::checkCancellation();
            }
        });
    });
}

}  // namespace quillo
