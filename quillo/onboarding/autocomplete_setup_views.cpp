#include "quillo/onboarding/autocomplete_setup_views.hpp"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QVBoxLayout>

#include "platform/ui/symbols.hpp"
#include "quillo/shell/accordion_view.hpp"
#include "quillo/markdown/list_views.hpp"
#include "quillo/onboarding/onboarding_style.hpp"
#include "quillo/onboarding/setup_view_support.hpp"
#include "quillo/xcode/kate_tools.hpp"

namespace quillo {

using namespace onboarding;

namespace {

TextLabel* stepTitle(const QString& text, QWidget* parent) {
    auto* title = new TextLabel(text, systemFont(13), baseTextColor, parent);
    title->setWordWrap(false);
    return title;
}

TextLabel* stepDetail(const QString& text, QWidget* parent) {
    return new TextLabel(text, systemFont(12), secondaryColor, parent);
}

QLabel* checkmark(QWidget* parent) {
    auto* mark = new QLabel(parent);
    platform::ui::onRestyle(mark, [mark] {
        mark->setPixmap(platform::ui::symbolPixmap("checkmark.circle.fill", {14, 14}, baseTextColor(isDark())));
    });
    return mark;
}

}  // namespace

AutocompleteFeatureSetupView::AutocompleteFeatureSetupView(std::shared_ptr<AutocompleteFeatureSetupViewModel> viewModel,
                                                           std::function<void()> didComplete, QWidget* parent)
    : QWidget(parent), viewModel_(std::move(viewModel)), didComplete_(std::move(didComplete)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 0, 0, 0);
    layout->setSpacing(16);
    QVBoxLayout* stack = nullptr;

    // 1: get a token.
    QWidget* content = stepContent(this, stack);
    stack->addWidget(stepTitle(tr("Get free Authentication token"), content));
    stack->addWidget(stepDetail(tr("AI code completion is available on the free plan of codeium.com."), content));
    auto* signIn = new PlateButton(tr("Sign up on codeium.com..."), contrastPlate(1), content);
    connect(signIn, &QAbstractButton::clicked, this, [] { openURL(signInPageURL()); });
    stack->addWidget(signIn);
    steps_.push_back(new ListItemRow(1, content, this));

    // 2: paste it.
    content = stepContent(this, stack);
    auto* header = new QHBoxLayout;
    header->setSpacing(3);
    header->addWidget(stepTitle(tr("Paste Authentication token"), content));
    spinner_ = makeSpinner(content);
    keyMark_ = checkmark(content);
    header->addWidget(spinner_);
    header->addWidget(keyMark_);
    header->addStretch();
    stack->addLayout(header);
    tokenField_ = makeSecretField(tokenPlaceholder, tr("Authentication token"), false, content);
    stack->addWidget(tokenField_);
    errorLabel_ = makeErrorLabel(content);
    stack->addWidget(errorLabel_);
    connect(tokenField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        viewModel_->authToken = text.toStdString();
        viewModel_->authTokenDidChange();
    });
    steps_.push_back(new ListItemRow(2, content, this));

    // 3: the editor loads the extension, which marks itself installed; there
    // is no settings page to open, so the step says what to do, as text.
    content = stepContent(this, stack);
    auto* extensionHeader = new QHBoxLayout;
    extensionHeader->setSpacing(3);
    extensionHeader->addWidget(stepTitle(tr("Enable the editor extension"), content));
    extensionMark_ = checkmark(content);
    extensionHeader->addWidget(extensionMark_);
    extensionHeader->addStretch();
    stack->addLayout(extensionHeader);
    stack->addWidget(stepDetail(tr("gedit, GNOME Text Editor and Mousepad need none. Kate runs quillo-extension through "
                                    "an External Tool of Quillo's."), content));
    stack->addWidget(stepDetail(tr("Open your editor once to turn it on"), content));
    steps_.push_back(new ListItemRow(3, content, this));

    // 4: the editor.
    content = stepContent(this, stack);
    xcodeTitle_ = stepTitle({}, content);
    xcodeDetail_ = stepDetail({}, content);
    stack->addWidget(xcodeTitle_);
    stack->addWidget(xcodeDetail_);
    steps_.push_back(new ListItemRow(4, content, this));

    // 5: Kate, when it is installed: its tool, its title, its bus.
    content = stepContent(this, stack);
    stack->addWidget(stepTitle(tr("Use Kate"), content));
    kateBus_ = stepDetail(tr("Kate joins the accessibility bus only when the desktop announces the bus on the "
                             "display, which this one does not: log out and back in with assistive technologies "
                             "on, or run /usr/libexec/at-spi-bus-launcher --launch-immediately, then start Kate."),
                          content);
    stack->addWidget(kateBus_);
    kateTool_ = stepDetail({}, content);
    stack->addWidget(kateTool_);
    kateConsent_ = new PlateButton(tr("Use Quillo's tool in Kate"), contrastPlate(2), content);
    connect(kateConsent_, &QAbstractButton::clicked, this, [this] { viewModel_->letKateReadQuilloTool(); });
    stack->addWidget(kateConsent_);
    kateError_ = makeErrorLabel(content);
    stack->addWidget(kateError_);
    stack->addWidget(stepDetail(tr("In Kate, turn on %1 \u203a %2: the title is where Quillo reads which file you "
                                   "edit.")
                                    .arg(kate_tools::kShowPathMenu, kate_tools::kShowPathItem),
                                content));
    steps_.push_back(new ListItemRow(5, content, this));

    for (auto* step : steps_) layout->addWidget(step);
    auto* completion = new QHBoxLayout;
    completion->addStretch();
    markComplete_ = new MarkCompleteButton(true, [this] {
        viewModel_->markComplete();
        if (didComplete_) didComplete_();
    }, this);
    completion->addWidget(markComplete_);
    layout->addLayout(completion);

    refreshOnChange(this, *viewModel_, subscriptions_, &AutocompleteFeatureSetupView::refresh);
    refresh();
}

void AutocompleteFeatureSetupView::refresh() {
    const auto& model = *viewModel_;
    bool haveKey = model.haveApiKey.get();
    bool testing = model.isTesting.get();
    setOpacity(steps_[0], haveKey ? 0.2 : 1.0);
    setOpacity(steps_[1], haveKey ? 0.2 : 1.0);
    spinner_->setVisible(testing);
    keyMark_->setVisible(!testing && haveKey);
    tokenField_->setEnabled(!testing && !haveKey);
    errorLabel_->setMessage(QString::fromStdString(model.errorText.get()));
    errorLabel_->setVisible(!model.errorText.get().empty());
    extensionMark_->setVisible(model.isSourceEditorExtensionEnabled.get());
    bool running = model.isXcodeRunning.get();
    xcodeTitle_->setText(running ? tr("Restart your editor") : tr("Open your editor"));
    xcodeDetail_->setText(running ? tr("Autocomplete will be available after your editor is restarted.")
                                  : tr("Autocomplete assistant is now installed."));
    markComplete_->setEnabled(haveKey);
    steps_[4]->setVisible(model.isKateInstalled.get());
    kateBus_->setVisible(!model.isAccessibilityBusAnnounced.get());
    // Measured: Kate reads its External Tools only when it starts.
    kateTool_->setText(model.kateReadsQuilloTool.get()
                           ? tr("Kate shows \u201cQuillo \u203a Accept Autocompletion\u201d under Tools, External Tools "
                                "once it restarts.")
                           : tr("Kate accepts a prediction through Quillo's External Tool \u201cQuillo \u203a Accept "
                                "Autocompletion\u201d. Kate lists tools of your own only once its built-in list is "
                                "turned off: Quillo first copies Kate's built-in tools beside yours, so none is lost."));
    kateConsent_->setVisible(!model.kateReadsQuilloTool.get());
    kateError_->setMessage(QString::fromStdString(model.kateToolError.get()));
    kateError_->setVisible(!model.kateToolError.get().empty());
}

AutocompleteSetupStepView::AutocompleteSetupStepView(std::shared_ptr<OnboardingViewModel> viewModel, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 40, 0, 40);
    layout->addStretch();
    auto* cardLayout = addTitledCard(layout, tr("Autocomplete"), {16, 20, 16, 20}, this);
    std::weak_ptr<OnboardingViewModel> onboarding = viewModel;
    setupView_ = new AutocompleteFeatureSetupView(std::make_shared<AutocompleteFeatureSetupViewModel>(), [onboarding] {
        if (auto model = onboarding.lock()) model->advanceOnboardingStepOnMain();
    }, cardLayout->parentWidget());
    cardLayout->addWidget(setupView_);
    layout->addStretch();
}

}  // namespace quillo
