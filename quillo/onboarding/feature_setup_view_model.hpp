#pragma once
// What the features list reads of a feature's set-up: whether it is done.
// The set-up models are made with std::make_shared and end on the main
// thread only: the screens bound to them and the blocks they post live
// there. Pending work keeps a model alive and hands its reference back to
// the main queue when it ends; a posted block holds the model while it
// runs, and is dropped once the model is gone.
#include <functional>
#include <memory>
#include <string>

#include "platform/core/reactive.hpp"
#include "platform/core/task.hpp"

namespace quillo {

class FeatureSetupViewModel : public platform::ObservableObject,
                              public std::enable_shared_from_this<FeatureSetupViewModel> {
public:
    explicit FeatureSetupViewModel(bool completed) : completed(this, completed) {}
    virtual ~FeatureSetupViewModel() = default;

    platform::Published<bool> completed;

protected:
    // Runs the block on the main queue while the model still exists, holding
    // it for the block's run. A block posted while the model is being made
    // (nothing owns it yet) is dropped.
    void postToMain(std::function<void()> block);
    // Runs `work` on a task once `delaySeconds` passed on the current clock;
    // a later call in that time replaces it. The pending work keeps the model
    // alive, as the screen may go.
    void runAfterQuiet(double delaySeconds, std::function<void()> work);

private:
    platform::Task<> pending_;
};

// A typed key or token without white space and line breaks at either end.
std::string trimmedWhitespaceAndNewlines(const std::string& text);

}  // namespace quillo
