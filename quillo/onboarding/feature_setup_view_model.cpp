#include "quillo/onboarding/feature_setup_view_model.hpp"

#include <QString>

#include "platform/core/main_queue.hpp"

namespace quillo {

void FeatureSetupViewModel::postToMain(std::function<void()> block) {
    std::weak_ptr<int> alive = lifetime_;
    platform::MainQueue::async([alive, block = std::move(block)] {
        if (alive.lock()) block();
    });
}

void FeatureSetupViewModel::runAfterQuiet(double delaySeconds, std::function<void()> work) {
    pending_.cancel();
    auto self = shared_from_this();
    pending_ = platform::Task<>::run([self, delaySeconds, work = std::move(work)] {
        platform::sleepFor(platform::seconds(delaySeconds));
        if (platform::isCancelled()) return;
        work();
    });
}

std::string trimmedWhitespaceAndNewlines(const std::string& text) {
    return QString::fromStdString(text).trimmed().toStdString();
}

}  // namespace quillo
