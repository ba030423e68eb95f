#include "service/halvane.hpp"

#include "shared/halvane_transport.hpp"
#include "shared/log_categories.hpp"
#include "shared/service_errors.hpp"

namespace quillo {

namespace {

platform::ErrorObject errorObjectOf(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::Error& e) {
        return e.object();
    } catch (...) {
        return error_object::from(error);
    }
}

// What a failed completion request replies: the language server's refusal
// keeps its body, so the client can tell a cancelled request; everything
// else keeps domain, code and description only.
platform::ErrorObject completionFailure(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const CodeiumRequestError& e) {
        if (e.value() == CodeiumRequestError::Case::invalidResponse) {
            return invalidResponseError(e.body(), e.object().localizedDescription());
        }
    } catch (...) {
    }
    return error_object::from(error);
}

void answerCompletion(const std::optional<Prediction>& prediction, std::exception_ptr failure, const std::string& id,
                      const HalvaneProtocol::DataReply& with) {
    try {
        if (failure) std::rethrow_exception(failure);
        if (!prediction) {
            log::xpc().info("XPC service getCompletion codeium client responded with nil completion. taskId=%{public}s.", id);
            with(std::nullopt, std::nullopt);
            return;
        }
        auto data = encodeJson(*prediction);
        log::xpc().info("XPC service getCompletion replying with completion. taskId=%{public}s.", id);
        with(std::move(data), std::nullopt);
        return;
    } catch (...) {
        failure = std::current_exception();
    }
    const auto error = completionFailure(failure);
    log::xpc().error("XPC service getCompletion error=%{public}@. taskId=%{public}s.", error.description(), id);
    with(std::nullopt, error);
}

// A completion request's context. Its text, the editor's whole file, is
// moved out of the parsed JSON rather than copied; every member is checked
// as the context's own decoding checks it (the text moved out leaves an
// empty one there).
struct RequestContext {
    std::string filePath;
    std::string text;
    CursorPosition cursor;
};

RequestContext requestContextIn(std::string_view contextData) {
    auto json = platform::json::parse(contextData);
    std::string text;
    if (auto it = json.find("text"); it != json.end() && it->is_string()) text = std::move(it->get_ref<std::string&>());
    const auto context = CompletionContext::fromJson(json);
    return {context.filePath(), std::move(text), context.cursorPosition()};
}

}  // namespace

Halvane::Halvane(std::shared_ptr<Codeium> codeium, std::shared_ptr<CodeiumAuthProvider> auth,
                 platform::Duration watchdogInterval, Hooks hooks)
    : codeium_(std::move(codeium)),
      auth_(std::move(auth)),
      watchdogInterval_(watchdogInterval),
      hooks_(std::move(hooks)),
      lastHeartbeat_(platform::Clock::current().now()) {}

void Halvane::performCalculation(int64_t firstNumber, int64_t secondNumber, IntegerReply with) {
    log::xpc().info("XPC service performCalculation v2");
    // Wraps around instead of overflowing.
    with(static_cast<int64_t>(static_cast<uint64_t>(firstNumber) + static_cast<uint64_t>(secondNumber)));
}

void Halvane::getCompletion(std::string contextData, platform::Uuid taskId, DataReply with) {
    const auto id = taskId.uuidString();
    log::xpc().info("XPC service getCompletion v2, taskId=%{public}s.", id);
    std::shared_ptr<CodeiumClient> client;
    {
        std::lock_guard lock(mutex_);
        client = codeiumClient_;
    }
    if (!client) {
        log::xpc().error("XPC service getCompletion codeium server is not ready. taskId=%{public}s.", id);
        codeium_->startServerIfNeeded();
        with(std::nullopt, nsError(HalvaneError::serverNotReady));
        return;
    }
    // The request goes out from here and no thread waits for the language
    // server meanwhile. Its answer, a few small completion items, is
    // replied where the transfer ends: the reply is queued, never waited on.
    try {
        auto context = requestContextIn(contextData);
        std::string().swap(contextData);
        client->requestCompletions(std::move(context.text), context.filePath, context.cursor, taskId,
                                  [id, with](std::optional<Prediction> prediction, std::exception_ptr failure) {
                                      answerCompletion(prediction, failure, id, with);
                                  });
    } catch (...) {
        answerCompletion(std::nullopt, std::current_exception(), id, with);
    }
}

void Halvane::cachePrediction(std::string predictionData) {
    log::xpc().info("XPC service cachePrediction predictionData=%{public}s",
                    std::to_string(predictionData.size()) + " bytes");
    try {
        auto prediction = decodeJson<Prediction>(predictionData);
        std::lock_guard lock(mutex_);
        mostRecentPrediction_ = std::move(prediction);
        log::xpc().info("XPC service cachePrediction cache success mostRecentPredictionNil?=%{bool}d",
                        !mostRecentPrediction_.has_value());
    } catch (const std::exception& e) {
        log::xpc().error("XPC service error=%@", e.what());
    }
}

void Halvane::getMostRecentPrediction(DataReply with) {
    std::optional<Prediction> prediction;
    {
        std::lock_guard lock(mutex_);
        prediction = mostRecentPrediction_;
    }
    log::xpc().info("XPC service getMostRecentPrediction mostRecentPredictionNil?=%{bool}d", !prediction.has_value());
    if (!prediction) {
        log::xpc().info("XPC service getMostRecentPrediction replying nil, no recent prediction");
        with(std::nullopt, std::nullopt);
        return;
    }
    try {
        with(encodeJson(*prediction), std::nullopt);
    } catch (...) {
        const auto error = errorObjectOf(std::current_exception());
        log::xpc().error("XPC error=%@", error.localizedDescription());
        with(std::nullopt, error_object::filterNonSecureCoding(error));
    }
}

void Halvane::startServerIfNeeded() {
    log::xpc().info("XPC startServerIfNeeded");
    codeium_->startServerIfNeeded();
}

void Halvane::stopServer() {
    log::xpc().info("XPC stopServer");
    codeium_->stopServer();
}

void Halvane::restartServer() {
    log::xpc().info("XPC restartServer");
    auto self = shared_from_this();
    platform::Task<>::run([self] {
        // A restart that joins the latest start keeps that server's client.
        self->codeium_->restartServer([&self] {
            std::lock_guard lock(self->mutex_);
            self->codeiumClient_ = nullptr;
        });
    });
}

void Halvane::getServerPort(TextReply with) {
    log::xpc().info("XPC getServerPort");
    auto codeium = codeium_;
    platform::Task<>::run([codeium, with = std::move(with)] {
        std::string port;
        try {
            port = codeium->getServerPort();
        } catch (...) {
            with(std::nullopt, error_object::filterNonSecureCoding(errorObjectOf(std::current_exception())));
            return;
        }
        with(port, std::nullopt);
    });
}

void Halvane::heartbeat(ErrorReply with) {
    log::xpc().info("XPC heartbeat");
    with(std::nullopt);
    {
        std::lock_guard lock(mutex_);
        lastHeartbeat_ = platform::Clock::current().now();
        // A running watchdog is left alone.
        if (watchdogRunning_) return;
    }
    startHeartbeatCheck();
    codeium_->startServerIfNeeded();
}

void Halvane::terminate() {
    log::xpc().info("XPC terminate");
    hooks_.exit(15);
}

void Halvane::offerAcceptance(std::string acceptanceData, ErrorReply with) {
    try {
        auto acceptance = decodeJson<Acceptance>(acceptanceData);
        log::xpc().info("XPC service offerAcceptance id=%{public}s", acceptance.id);
        acceptance_.offer(std::move(acceptance));
        with(std::nullopt);
    } catch (const platform::Error& e) {
        log::xpc().error("XPC service offerAcceptance error=%@", e.what());
        with(e.object());
    }
}

void Halvane::takeAcceptance(DataReply with) {
    auto acceptance = acceptance_.take();
    log::xpc().info("XPC service takeAcceptance id=%{public}s", acceptance ? acceptance->id : "nil");
    with(acceptance ? std::optional(encodeJson(*acceptance)) : std::nullopt, std::nullopt);
}

void Halvane::serviceServerDidStart(const std::string& port) {
    log::xpc().info("XPC main onServerDidStart port=%s", port);
    auto client = std::make_shared<CodeiumClient>(port, auth_);
    std::lock_guard lock(mutex_);
    codeiumClient_ = std::move(client);
}

void Halvane::startHeartbeatCheck() {
    {
        std::lock_guard lock(mutex_);
        watchdogRunning_ = true;
    }
    watchdogCheck();
}

void Halvane::watchdogCheck() {
    log::xpc().info("XPC service heartbeat check");
    {
        std::lock_guard lock(mutex_);
        if (platform::Clock::current().now() - lastHeartbeat_ <= watchdogInterval_) {
            watchdog_.scheduleAfter(watchdogInterval_);
            return;
        }
    }
    log::xpc().error("XPC service heartbeat check fail. Stopping Codeium server.");
    codeium_->stopServer();
    std::lock_guard lock(mutex_);
    watchdogRunning_ = false;
}

}  // namespace quillo
