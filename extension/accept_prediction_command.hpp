#pragma once
// The extension's one command, "Accept Autocompletion": fetches the
// prediction that the application cached in the service and writes it into
// the buffer. It finishes within 5 s: when no reply has come by then it
// fails with timeoutError. A first request still unanswered after 200 ms is
// sent once more.
//
// Each perform finishes exactly once and edits its buffer at most once: a
// second reply (to the retry) or a reply after the time limit is logged and
// dropped. The host makes a new command object for every invocation.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/clock.hpp"
#include "platform/core/error.hpp"
#include "platform/xcodekit/source_editor.hpp"

namespace quillo {

class AcceptPredictionCommand : public platform::xcodekit::SourceEditorCommand,
                                public std::enable_shared_from_this<AcceptPredictionCommand> {
public:
    // The command's own failure, as the editor receives it: code 0 in the
    // domain named after the type.
    struct AcceptPredictionCommandError {
        static constexpr const char* kDomain = "Quillo_Extension.AcceptPredictionCommand.AcceptPredictionCommandError";
        static platform::ErrorObject timeoutError();
    };

    static constexpr platform::Duration kTimeLimit = platform::seconds(5);
    static constexpr platform::Duration kRetryDelay = platform::seconds(0.2);

    // Whether a reply of the service has arrived since the last perform.
    bool didConnect() const { return didConnect_.load(); }
    void setDidConnect(bool value) { didConnect_.store(value); }

    void perform(std::shared_ptr<platform::xcodekit::SourceEditorCommandInvocation> invocation,
                 platform::xcodekit::CompletionHandler completionHandler) override;

private:
    struct Perform;

    // Asks the service for its most recent prediction; true when no proxy
    // was available, so nothing was sent.
    bool fetchMostRecentPrediction(const std::shared_ptr<Perform>& perform);
    void handlePredictionReply(const std::optional<std::string>& data, const std::optional<platform::ErrorObject>& error,
                               const std::shared_ptr<Perform>& perform);

    std::atomic<bool> didConnect_{false};
};

}  // namespace quillo
