#include "quillo/onboarding/feature_setup_view_model.hpp"

#include <QString>

#include "platform/core/main_queue.hpp"

namespace quillo {

namespace {

// A reference that, wherever it is dropped, is let go on the main queue, so
// the last one ends the model on the main thread.
class MainThreadHold {
public:
    explicit MainThreadHold(std::shared_ptr<FeatureSetupViewModel> model) : model_(std::move(model)) {}
    MainThreadHold(const MainThreadHold&) = delete;
    MainThreadHold& operator=(const MainThreadHold&) = delete;
    ~MainThreadHold() {
        if (model_ && !platform::MainQueue::isMainThread()) {
            platform::MainQueue::async([model = std::move(model_)] {});
        }
    }

private:
    std::shared_ptr<FeatureSetupViewModel> model_;
};

}  // namespace

void FeatureSetupViewModel::postToMain(std::function<void()> block) {
    platform::MainQueue::async([model = weak_from_this(), block = std::move(block)] {
        if (auto held = model.lock()) block();
    });
}

void FeatureSetupViewModel::runAfterQuiet(double delaySeconds, std::function<void()> work) {
    pending_.cancel();
    auto hold = std::make_shared<MainThreadHold>(shared_from_this());
    pending_ = platform::Task<>::run([hold, delaySeconds, work = std::move(work)] {
        platform::sleepFor(platform::seconds(delaySeconds));
        if (platform::isCancelled()) return;
        work();
    });
}

std::string trimmedWhitespaceAndNewlines(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

}  // namespace quillo
