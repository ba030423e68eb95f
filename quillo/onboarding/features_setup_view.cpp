#include "quillo/onboarding/features_setup_view.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include "platform/core/main_queue.hpp"
#include "platform/ui/symbols.hpp"
#include "quillo/onboarding/autocomplete_setup_views.hpp"
#include "quillo/onboarding/chat_setup_views.hpp"
#include "quillo/onboarding/onboarding_style.hpp"
#include "quillo/onboarding/setup_view_support.hpp"
#include "quillo/shell/view_colors.hpp"

namespace quillo {

using namespace onboarding;

namespace FeatureListRules {

namespace {

bool done(const FeaturesSetupFeature& feature) { return feature.viewModel()->completed.get(); }

}  // namespace

std::string initiallyExpanded(const std::vector<FeaturesSetupFeature>& features) {
    for (const auto& feature : features) {
        if (!done(feature)) return feature.id();
    }
    return "";
}

std::string afterClick(const std::vector<FeaturesSetupFeature>& features, const std::string& expanded,
                       const std::string& clicked) {
    for (const auto& feature : features) {
        if (feature.id() == clicked) return done(feature) ? expanded : clicked;
    }
    return expanded;
}

std::string afterCompletion(const std::vector<FeaturesSetupFeature>& features, const std::string& completed) {
    for (const auto& feature : features) {
        if (feature.id() != completed && !done(feature)) return feature.id();
    }
    return "";
}

}  // namespace FeatureListRules

FeatureRow::FeatureRow(std::shared_ptr<FeatureSetupViewModel> viewModel, const std::string& title,
                       const std::string& description, const std::string& howto, bool expanded,
                       QWidget* expandedContent, QWidget* parent)
    : QWidget(parent), viewModel_(std::move(viewModel)), expanded_(expanded), expandedContent_(expandedContent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 20, 16, 20);
    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    titles->addWidget(
        new TextLabel(QString::fromStdString(title), systemFont(14), colorRule(ViewColor::setupRowText), this));
    description_ = new TextLabel(QString::fromStdString(description), systemFont(12.5), secondaryColor, this);
    titles->addWidget(description_);
    // The texts take the row up to the mark, so a description wraps at the
    // row's width, not at its own preferred one.
    header->addLayout(titles, 1);
    mark_ = new QLabel(this);
    header->addWidget(mark_, 0, Qt::AlignTop);
    layout->addLayout(header);
    QFont italic = systemFont(13);
    italic.setItalic(true);
    howto_ = new TextLabel(tr(("How to use: " + howto).c_str()), italic, secondaryColor, this);
    layout->addSpacing(4);
    layout->addWidget(howto_);
    if (expandedContent_) {
        expandedContent_->setParent(this);
        layout->addWidget(expandedContent_);
    }
    refreshOnChange(this, *viewModel_, subscriptions_, &FeatureRow::refresh);
    // The mark is a picture in the text colour.
    platform::ui::onRestyle(this, [this] { refresh(); });
}

void FeatureRow::refresh() {
    bool done = viewModel_->completed.get();
    mark_->setPixmap(platform::ui::symbolPixmap(done ? "checkmark.circle.fill" : "circle", {14, 14},
                                                viewColor(ViewColor::setupRowText)));
    description_->setVisible(!expanded_);
    howto_->setVisible(!expanded_ && done);
    if (expandedContent_) expandedContent_->setVisible(expanded_);
}

void FeatureRow::paintEvent(QPaintEvent*) {
    if (!expanded_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
    painter.strokePath(path, QPen(viewColor(ViewColor::setupRowText), 2));
}

// A row with its hover plate, and its click catcher while collapsed. The
// plate follows the list's hovered row at each paint, so the pointer
// changes nothing else.
class OnboardingFeaturesSetupView::RowFrame : public QWidget {
public:
    RowFrame(OnboardingFeaturesSetupView& list, std::string id, bool expanded, FeatureRow* row)
        : list_(list), id_(std::move(id)), expanded_(expanded) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(row);
        if (!expanded_) setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (list_.hoveredFeature() != id_ || expanded_) return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(5, 5, -5, -5), 12, 12);
        painter.fillPath(path, viewColor(ViewColor::hoveredRow));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (!expanded_ && rect().contains(event->pos())) list_.clickRow(id_);
    }
    void enterEvent(QEvent*) override { list_.enterRow(id_); }
    void leaveEvent(QEvent*) override { list_.leaveRow(id_); }

private:
    OnboardingFeaturesSetupView& list_;
    std::string id_;
    bool expanded_;
};

OnboardingFeaturesSetupView::OnboardingFeaturesSetupView(std::shared_ptr<OnboardingViewModel> viewModel,
                                                         std::vector<FeaturesSetupFeature> features, QWidget* parent)
    : QWidget(parent), viewModel_(std::move(viewModel)), features_(std::move(features)) {
    expandedFeature_ = FeatureListRules::initiallyExpanded(features_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 40, 0, 40);
    layout->addStretch();
    rowsLayout_ = addTitledCard(layout, tr("Setup"), {}, this);
    layout->addStretch();
    rebuild();
}

bool OnboardingFeaturesSetupView::isCompleted(const std::string& id) const {
    for (const auto& feature : features_) {
        if (feature.id() == id) return feature.viewModel()->completed.get();
    }
    return false;
}

void OnboardingFeaturesSetupView::clickRow(const std::string& id) {
    auto next = FeatureListRules::afterClick(features_, expandedFeature_, id);
    if (next == expandedFeature_) return;
    expandedFeature_ = next;
    rebuild();
}

void OnboardingFeaturesSetupView::enterRow(const std::string& id) {
    if (isCompleted(id) || hoveredFeature_ == id) return;
    hoveredFeature_ = id;
    repaintRows();
}

void OnboardingFeaturesSetupView::leaveRow(const std::string& id) {
    if (hoveredFeature_ != id) return;
    hoveredFeature_.clear();
    repaintRows();
}

void OnboardingFeaturesSetupView::repaintRows() {
    for (auto* row : rows_) row->parentWidget()->update();
}

void OnboardingFeaturesSetupView::rebuild() {
    while (auto* item = rowsLayout_->takeAt(0)) {
        if (auto* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    rows_.clear();
    QPointer<OnboardingFeaturesSetupView> self(this);
    for (const auto& feature : features_) {
        const std::string id = feature.id();
        bool expanded = id == expandedFeature_;
        // The screen's completion moves the expansion on, one main-queue hop
        // later.
        auto didComplete = [self, id] {
            platform::MainQueue::async([self, id] {
                if (!self) return;
                self->expandedFeature_ = FeatureListRules::afterCompletion(self->features_, id);
                self->rebuild();
            });
        };
        QWidget* screen = nullptr;
        if (expanded) {
            if (auto* chat = std::get_if<ChatGPTFeatureSetupState>(&feature.state)) {
                screen = new ChatSetupView(chat->viewModel, didComplete);
            } else if (auto* completion = std::get_if<AutocompleteFeatureSetupState>(&feature.state)) {
                screen = new AutocompleteFeatureSetupView(completion->viewModel, didComplete);
            }
        }
        auto* row = new FeatureRow(feature.viewModel(), feature.title(), feature.description(), feature.howto(),
                                   expanded, screen);
        rows_.push_back(row);
        rowsLayout_->addWidget(new RowFrame(*this, id, expanded, row));
    }
}

}  // namespace quillo
