#include "extension/accept_prediction_command.hpp"

#include "extension/buffer_editing.hpp"
#include "extension/descriptions.hpp"
#include "platform/core/logger.hpp"
#include "platform/core/task.hpp"
#include "platform/xpc/interface.hpp"
#include "shared/completion_model.hpp"
#include "shared/halvane_client.hpp"
#include "shared/log_categories.hpp"

namespace quillo {

namespace {
// The transport's own failures: the request never reached the service or
// its answer never came back. They are no reply of the service, so the
// retry and the time limit still decide.
bool isTransportFailure(const std::optional<platform::ErrorObject>& error) {
    if (!error) return false;
    for (const auto& failure : {platform::xpc::connectionInterrupted(), platform::xpc::connectionInvalid(),
                                platform::xpc::replyInvalid()}) {
        if (error->domain == failure.domain && error->code == failure.code) return true;
    }
    return false;
}
}  // namespace

// What one perform owns. Whoever sets `finished` first calls the completion
// handler; everyone after that leaves the buffer and the handler alone.
struct AcceptPredictionCommand::Perform {
    std::shared_ptr<platform::xcodekit::SourceEditorCommandInvocation> invocation;
    platform::xcodekit::CompletionHandler completionHandler;
    std::atomic<bool> finished{false};

    bool claim() { return !finished.exchange(true); }
};

platform::ErrorObject AcceptPredictionCommand::AcceptPredictionCommandError::timeoutError() {
    return platform::ErrorObject(kDomain, 0);
}

void AcceptPredictionCommand::perform(std::shared_ptr<platform::xcodekit::SourceEditorCommandInvocation> invocation,
                                      platform::xcodekit::CompletionHandler completionHandler) {
    log::ext().info("Extension AcceptPredictionCommand perform v11");
    auto perform = std::make_shared<Perform>();
    perform->invocation = std::move(invocation);
    perform->completionHandler = std::move(completionHandler);
    auto self = shared_from_this();

    platform::Task<>::run([self, perform] {
        platform::sleepFor(kTimeLimit);
        if (!self->didConnect() && perform->claim()) {
            perform->completionHandler(AcceptPredictionCommandError::timeoutError());
        }
    });
    setDidConnect(false);
    platform::Task<>::run([self, perform] {
        self->fetchMostRecentPrediction(perform);
        // A slow first request is asked again, once.
        platform::sleepFor(kRetryDelay);
        if (!self->didConnect()) self->fetchMostRecentPrediction(perform);
    });
}

bool AcceptPredictionCommand::fetchMostRecentPrediction(const std::shared_ptr<Perform>& perform) {
    auto proxy = HalvaneClient::shared().getProxy();
    if (!proxy) return true;
    auto self = shared_from_this();
    proxy->getMostRecentPrediction([self, perform](std::optional<std::string> data, std::optional<platform::ErrorObject> error) {
        self->handlePredictionReply(data, error, perform);
    });
    return false;
}

void AcceptPredictionCommand::handlePredictionReply(const std::optional<std::string>& data,
                                                    const std::optional<platform::ErrorObject>& error,
                                                    const std::shared_ptr<Perform>& perform) {
    if (isTransportFailure(error)) {
        log::ext().error("Extension AcceptPredictionCommand request failed: %{public}s", error->localizedDescription());
        return;
    }
    setDidConnect(true);
    if (!perform->claim()) {
        log::ext().info("Extension AcceptPredictionCommand reply after the command finished, dropped");
        return;
    }
    auto& finish = perform->completionHandler;
    if (error) {
        finish(*error);
        return;
    }
    if (!data) {
        log::ext().error("Extension AcceptPredictionCommand getMostRecentPrediction returned nil");
        finish(std::nullopt);
        return;
    }
    Prediction prediction;
    try {
        prediction = decodeJson<Prediction>(*data);
    } catch (const platform::Error& e) {
        log::ext().error("Extension error=%@", e.what());
        finish(e.object());
        return;
    }
    auto& buffer = perform->invocation->buffer;
    log::ext().info("Extension AcceptPredictionCommand with prediction=");
    platform::printLine(describe(prediction));
    log::ext().info("Extension AcceptPredictionCommand Invocation buffer lines count before = %ld",
                    static_cast<long>(buffer.lines.size()));
    auto refusal = applyPrediction(buffer, prediction);
    log::ext().info("Extension AcceptPredictionCommand Invocation buffer lines count after = %ld",
                    static_cast<long>(buffer.lines.size()));
    if (refusal) {
        finish(*refusal);
        return;
    }
    log::ext().info("Extension AcceptPredictionCommand applied prediction");
    finish(std::nullopt);
}

}  // namespace quillo
