#include "extension/replacement_tool.hpp"

#include <condition_variable>
#include <mutex>

#include "extension/accept_prediction_command.hpp"
#include "platform/core/logger.hpp"
#include "platform/core/task.hpp"
#include "shared/acceptance.hpp"
#include "shared/halvane_client.hpp"
#include "shared/log_categories.hpp"

namespace quillo {

namespace {

// The first answer wins; a late one finds the wait over.
struct Answer {
    std::mutex mutex;
    std::condition_variable arrived;
    bool answered = false;
    std::optional<std::string> data;
};

void ask(const std::shared_ptr<Answer>& answer) {
    auto proxy = HalvaneClient::shared().getProxy();
    if (!proxy) return;
    proxy->takeAcceptance([answer](std::optional<std::string> data, std::optional<platform::ErrorObject> error) {
        // A failed request is no answer: the retry and the time limit decide.
        if (error) return;
        std::lock_guard lock(answer->mutex);
        if (answer->answered) return;
        answer->answered = true;
        answer->data = std::move(data);
        answer->arrived.notify_all();
    });
}

}  // namespace

std::optional<std::string> fetchAcceptedText() {
    auto answer = std::make_shared<Answer>();
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              AcceptPredictionCommand::kTimeLimit);
    ask(answer);
    {
        std::unique_lock lock(answer->mutex);
        const auto retry = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            AcceptPredictionCommand::kRetryDelay);
        if (!answer->arrived.wait_for(lock, retry, [&] { return answer->answered; })) {
            lock.unlock();
            ask(answer);
        }
    }
    std::unique_lock lock(answer->mutex);
    if (!answer->arrived.wait_until(lock, deadline, [&] { return answer->answered; }) || !answer->data) {
        log::ext().error("Extension tool: the service holds no acceptance");
        return std::nullopt;
    }
    try {
        auto acceptance = decodeJson<Acceptance>(*answer->data);
        log::ext().info("Extension tool prints acceptance id=%{public}s", acceptance.id);
        return acceptance.text;
    } catch (const platform::Error& e) {
        log::ext().error("Extension error=%@", e.what());
        return std::nullopt;
    }
}

}  // namespace quillo
