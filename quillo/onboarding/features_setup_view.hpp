#pragma once
// The features set-up list: one row per feature under "Setup"; at most one
// row is expanded and holds that feature's set-up screen. A click expands a
// collapsed row whose set-up is not done; when a screen reports its set-up
// done, the expansion moves to the next feature not yet done.
#include <QWidget>
#include <string>
#include <vector>

#include "platform/core/reactive.hpp"
#include "quillo/onboarding/onboarding_view_model.hpp"

class QLabel;
class QVBoxLayout;

namespace quillo {

using FeaturesSetupFeature = OnboardingViewModel::FeaturesSetupFeature;

// The rules of the list, on feature identifiers ("" expands no row).
namespace FeatureListRules {

// The first feature not yet done.
std::string initiallyExpanded(const std::vector<FeaturesSetupFeature>& features);
// The expanded row after a click on the collapsed row `clicked`.
std::string afterClick(const std::vector<FeaturesSetupFeature>& features, const std::string& expanded,
                       const std::string& clicked);
// The expanded row after the screen of `completed` reported its set-up
// done: the first other feature not yet done.
std::string afterCompletion(const std::vector<FeaturesSetupFeature>& features, const std::string& completed);

}  // namespace FeatureListRules

// One feature: its title, a mark that says whether its set-up is done, and
// either its description (collapsed), its how-to line (collapsed and done)
// or its set-up screen (expanded).
class FeatureRow : public QWidget {
public:
    FeatureRow(std::shared_ptr<FeatureSetupViewModel> viewModel, const std::string& title,
               const std::string& description, const std::string& howto, bool expanded, QWidget* expandedContent,
               QWidget* parent = nullptr);

    bool expanded() const { return expanded_; }
    QLabel* mark() const { return mark_; }
    QLabel* descriptionLabel() const { return description_; }
    QLabel* howtoLabel() const { return howto_; }
    QWidget* expandedContent() const { return expandedContent_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();

    std::shared_ptr<FeatureSetupViewModel> viewModel_;
    bool expanded_;
    QLabel* mark_;
    QLabel* description_;
    QLabel* howto_;
    QWidget* expandedContent_;
    platform::CancellableSet subscriptions_;
};

class OnboardingFeaturesSetupView : public QWidget {
public:
    OnboardingFeaturesSetupView(std::shared_ptr<OnboardingViewModel> viewModel,
                                std::vector<FeaturesSetupFeature> features, QWidget* parent = nullptr);

    const std::string& expandedFeature() const { return expandedFeature_; }
    const std::string& hoveredFeature() const { return hoveredFeature_; }
    std::vector<FeatureRow*> rows() const { return rows_; }

    // A click on the row of a feature, the pointer entering or leaving it.
    void clickRow(const std::string& id);
    void enterRow(const std::string& id);
    void leaveRow(const std::string& id);

private:
    class RowFrame;
    void rebuild();
    // Hovering changes only the hover plate: the rows, and what is typed or
    // marked in the expanded set-up, stay.
    void repaintRows();
    bool isCompleted(const std::string& id) const;

    std::shared_ptr<OnboardingViewModel> viewModel_;
    std::vector<FeaturesSetupFeature> features_;
    std::string expandedFeature_;
    std::string hoveredFeature_;
    QVBoxLayout* rowsLayout_;
    std::vector<FeatureRow*> rows_;
};

}  // namespace quillo
