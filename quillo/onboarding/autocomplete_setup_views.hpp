#pragma once
// The completion set-up: four numbered steps (get a sign-in token, paste it,
// let the editor load the extension, open or restart the editor) and "Mark
// complete"; and the onboarding page that frames it under "Autocomplete".
#include <QWidget>
#include <functional>
#include <memory>

#include "platform/core/reactive.hpp"
#include "quillo/onboarding/autocomplete_feature_setup_view_model.hpp"
#include "quillo/onboarding/onboarding_view_model.hpp"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QProgressBar;

namespace quillo {

class ListItemRow;
class MarkCompleteButton;
namespace onboarding {
class ErrorLabel;
class TextLabel;
}

class AutocompleteFeatureSetupView : public QWidget {
public:
    // A token the field shows before anything is typed: 56 characters of
    // base64.
    static constexpr const char* tokenPlaceholder = "eyJhbGciOiJSUzI1NiIsImtpZCI6IjFlOTczZWUwZTE2ZjdlZWY0Zjlk";

    AutocompleteFeatureSetupView(std::shared_ptr<AutocompleteFeatureSetupViewModel> viewModel,
                                 std::function<void()> didComplete, QWidget* parent = nullptr);

    const std::shared_ptr<AutocompleteFeatureSetupViewModel>& viewModel() const { return viewModel_; }
    ListItemRow* step(int number) const { return steps_.at(number - 1); }
    QLineEdit* tokenField() const { return tokenField_; }
    QProgressBar* spinner() const { return spinner_; }
    QLabel* keyMark() const { return keyMark_; }
    QLabel* extensionMark() const { return extensionMark_; }
    onboarding::ErrorLabel* errorLabel() const { return errorLabel_; }
    MarkCompleteButton* markCompleteButton() const { return markComplete_; }
    onboarding::TextLabel* kateToolText() const { return kateTool_; }
    QAbstractButton* kateConsentButton() const { return kateConsent_; }

private:
    void refresh();

    std::shared_ptr<AutocompleteFeatureSetupViewModel> viewModel_;
    std::function<void()> didComplete_;
    std::vector<ListItemRow*> steps_;
    QLineEdit* tokenField_;
    QProgressBar* spinner_;
    QLabel* keyMark_;
    QLabel* extensionMark_;
    onboarding::ErrorLabel* errorLabel_;
    onboarding::TextLabel* xcodeTitle_;
    onboarding::TextLabel* xcodeDetail_;
    onboarding::TextLabel* kateBus_;
    onboarding::TextLabel* kateTool_;
    QAbstractButton* kateConsent_;
    onboarding::ErrorLabel* kateError_;
    MarkCompleteButton* markComplete_;
    platform::CancellableSet subscriptions_;
};

// The page of the completion set-up step; a fresh set-up model each time it
// is built, and "Mark complete" moves the onboarding on.
class AutocompleteSetupStepView : public QWidget {
public:
    explicit AutocompleteSetupStepView(std::shared_ptr<OnboardingViewModel> viewModel, QWidget* parent = nullptr);

    AutocompleteFeatureSetupView* setupView() const { return setupView_; }

private:
    AutocompleteFeatureSetupView* setupView_;
};

}  // namespace quillo
