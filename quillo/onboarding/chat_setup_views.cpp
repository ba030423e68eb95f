#include "quillo/onboarding/chat_setup_views.hpp"

#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QStringListModel>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/ui/symbols.hpp"
#include "quillo/shell/accordion_view.hpp"
#include "quillo/markdown/document_parser.hpp"
#include "quillo/markdown/list_views.hpp"
#include "quillo/markdown/markdown_view_parser.hpp"
#include "quillo/markdown/multi_content.hpp"
#include "quillo/markdown/rich_text_label.hpp"
#include "quillo/onboarding/setup_view_support.hpp"

namespace quillo {

using namespace onboarding;

namespace {

constexpr const char* kProviderSite = "https://platform.openai.com";
constexpr const char* kPricingPage = "https://openai.com/pricing";
constexpr const char* kQuotaMessage = "You exceeded your current quota, please check your plan and billing details";

// Inline Markdown as styled runs; its links open through the link policy of
// the label that shows them.
AttributedString inlineMarkdown(const std::string& text, const TextAttributes& attributes) {
    AttributedString result;
    for (const auto& block : MarkdownViewParser::parse(md::parse(text))) {
        auto* paragraph = block.as<MarkupContent::Paragraph>();
        if (!paragraph) continue;
        for (const auto& run : MultiContentParser::merge(MultiContentParser::parse(paragraph->children, attributes))) {
            if (auto* styled = run.as<AttributedString>()) result.append(*styled);
        }
    }
    return result;
}

// The questions' column: 350 wide, or wider, up to `most`, where a title
// would take more than two lines.
int questionColumnWidth(const std::vector<AccordionTitle*>& titles, int most) {
    for (int width = 350; width < most; width += 10) {
        const bool fits = std::all_of(titles.begin(), titles.end(), [width](AccordionTitle* title) {
            return title->heightForWidth(width - AccordionItemView::kTitleIndent) <=
                   2 * title->fontMetrics().lineSpacing();
        });
        if (fits) return width;
    }
    return most;
}

}  // namespace

ChatSetupView::ChatSetupView(std::shared_ptr<ChatGPTSetupViewModel> viewModel, std::function<void()> didComplete,
                             QWidget* parent)
    : QWidget(parent), viewModel_(std::move(viewModel)), didComplete_(std::move(didComplete)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    QVBoxLayout* stack = nullptr;
    layout->addWidget(makeServerFields());

    QWidget* content = stepContent(this, stack);
    stack->addWidget(new TextLabel(tr("Load credits into OpenAI account"), systemFont(13), baseTextColor, content));
    stack->addWidget(new TextLabel(tr("Chat is powered by OpenAI and pre-purchasing API credits is needed."),
                                   systemFont(12), secondaryColor, content));
    billingRow_ = new QBoxLayout(QBoxLayout::LeftToRight);
    billingButton_ = new PlateButton(tr("Buy credits on openai.com..."), contrastPlate(1), content);
    connect(billingButton_, &QAbstractButton::clicked, this, [] { openURL(billingPageURL()); });
    billingRow_->addWidget(billingButton_, 0, Qt::AlignLeft);
    billingRow_->addStretch();
    QPointer<ChatSetupView> self(this);
    markComplete_ = new MarkCompleteButton(false, [self] {
        platform::MainQueue::async([self] {
            if (!self) return;
            self->didSetupBilling_ = true;
            self->refresh();
        });
    }, content);
    billingRow_->addWidget(markComplete_, 0, Qt::AlignRight);
    stack->addLayout(billingRow_);
    content->installEventFilter(this);
    billingStep_ = new ListItemRow(1, content, this);

    content = stepContent(this, stack);
    keyTitle_ = new TextLabel(tr("Enter OpenAI API key"), systemFont(13), titleColor, content);
    stack->addWidget(keyTitle_);
    keyHint_ = new TextLabel(tr("You can obtain an API key at %1/account/api-keys.").arg(kProviderSite), systemFont(12),
                             secondaryColor, content);
    stack->addWidget(keyHint_);
    keyField_ = makeSecretField(QString(ChatGPTSetupViewModel::keyPrefix) + QString(48, '*'), tr("API key"), true,
                                content);
    stack->addWidget(keyField_);
    auto* status = new QWidget(content);
    status->setMinimumHeight(35);
    auto* statusLayout = new QVBoxLayout(status);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    spinner_ = makeSpinner(status);
    errorLabel_ = makeErrorLabel(status);
    notice_ = new TextLabel(tr("Your key is securely stored in your desktop's keyring and never leaves your computer."),
                            systemFont(11), secondaryColor, status);
    notice_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    notice_->setContentsMargins(20, 0, 20, 0);
    statusLayout->setAlignment(Qt::AlignTop);
    statusLayout->addWidget(spinner_, 0, Qt::AlignHCenter);
    statusLayout->addWidget(errorLabel_, 1);
    statusLayout->addWidget(notice_, 1);
    stack->addWidget(status);
    keyStep_ = new ListItemRow(2, content, this);
    connect(keyField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        viewModel_->apiKey = text.toStdString();
        viewModel_->apiKeyDidChange();
    });
    viewModel_->keySaved
        .sink([self] {
            if (!self) return;
            self->completed_ = true;
            self->refresh();
            if (self->didComplete_) self->didComplete_();
        })
        .store(subscriptions_);

    layout->addWidget(billingStep_);
    layout->addWidget(keyStep_);
    refreshOnChange(this, *viewModel_, subscriptions_, &ChatSetupView::refresh);
    refresh();
    viewModel_->lookUpStoredKey();
}

bool ChatSetupView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && watched == billingButton_->parentWidget()) {
        // Beside "Mark complete" while the button's text fits there on two
        // lines; else above it, on one.
        const int room = static_cast<QWidget*>(watched)->contentsRect().width() - markComplete_->sizeHint().width() -
                         billingRow_->spacing();
        const int textHeight = billingButton_->heightForWidth(room) - 2 * billingButton_->currentStyle().verticalPadding;
        const bool beside = textHeight <= 2 * billingButton_->fontMetrics().lineSpacing();
        billingRow_->setDirection(beside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    }
    return QWidget::eventFilter(watched, event);
}

QWidget* ChatSetupView::makeServerFields() {
    auto* box = new QWidget(this);
    auto* form = new QFormLayout(box);
    form->setContentsMargins(0, 0, 0, 0);
    form->setLabelAlignment(Qt::AlignLeft);
    form->setRowWrapPolicy(QFormLayout::WrapAllRows);
    // Above their fields, each on one line: the form's label column would
    // wrap them at the width of its narrowest guess.
    auto label = [box](const QString& text) {
        auto* label = new TextLabel(text, systemFont(12), secondaryColor, box);
        label->setWordWrap(false);
        return label;
    };

    // Both fields offer the one list, however long.
    models_ = new QStringListModel(box);
    addressField_ = new QLineEdit(box);
    addressField_->setPlaceholderText(ChatProvider::kDefaultBaseURL);
    addressField_->setText(QString::fromStdString(viewModel_->baseURL.get()));
    addressField_->setAccessibleName(tr("Chat server address"));
    form->addRow(label(tr("Server address (OpenAI-compatible)")), addressField_);
    connect(addressField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        viewModel_->baseURL = text.toStdString();
        viewModel_->baseURLDidChange();
    });

    auto modelBox = [&](const std::string& value, platform::Published<std::string> ChatGPTSetupViewModel::*field,
                        void (ChatGPTSetupViewModel::*didChange)(), const QString& name) {
        auto* combo = new QComboBox(box);
        combo->setEditable(true);
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setModel(models_);
        // Neither the field's width nor its list's layout measures every id.
        combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        if (auto* list = qobject_cast<QListView*>(combo->view())) list->setUniformItemSizes(true);
        combo->setEditText(QString::fromStdString(value));
        combo->setAccessibleName(name);
        auto apply = [this, field, didChange](const QString& text) {
            ((*viewModel_).*field) = text.toStdString();
            ((*viewModel_).*didChange)();
        };
        connect(combo->lineEdit(), &QLineEdit::textEdited, this, apply);
        connect(combo, QOverload<int>::of(&QComboBox::activated), this,
                [combo, apply](int) { apply(combo->currentText()); });
        return combo;
    };
    modelField_ = modelBox(viewModel_->model.get(), &ChatGPTSetupViewModel::model,
                           &ChatGPTSetupViewModel::modelDidChange, tr("Model"));
    form->addRow(label(tr("Model")), modelField_);
    visionModelField_ = modelBox(viewModel_->visionModel.get(), &ChatGPTSetupViewModel::visionModel,
                                 &ChatGPTSetupViewModel::visionModelDidChange, tr("Model for images"));
    form->addRow(label(tr("Model for images")), visionModelField_);
    return box;
}

void ChatSetupView::refresh() {
    const auto& model = *viewModel_;
    const bool cloud = model.provider().isDefaultCloud();
    setOpacity(billingStep_, completed_ || (cloud && !didSetupBilling_) ? 1.0 : 0.2);
    setOpacity(keyStep_, completed_ || didSetupBilling_ || !cloud ? 1.0 : 0.2);
    keyTitle_->setText(cloud ? tr("Enter OpenAI API key") : tr("Enter the server's API key, if it needs one"));
    // The cloud's page for keys and its key form mean nothing for another server.
    keyHint_->setVisible(cloud);
    // The key typed belongs to the address: it goes when the address changes,
    // and the field says whether that address has a key stored.
    if (keyField_->text().toStdString() != model.apiKey.get()) keyField_->setText(QString::fromStdString(model.apiKey.get()));
    if (model.hasStoredKey.get().value_or(false)) {
        keyField_->setPlaceholderText(tr("A key is stored"));
    } else {
        keyField_->setPlaceholderText(cloud ? QString(ChatGPTSetupViewModel::keyPrefix) + QString(48, '*') : tr("API key"));
    }
    bool testing = model.isTesting.get();
    keyField_->setEnabled((didSetupBilling_ || !cloud) && !testing);
    // The server's list, read in place and handed on only when it changed,
    // and the models chosen for the address.
    model.availableModels.read([this](const std::vector<std::string>& ids) {
        if (ids == listed_) return;
        listed_ = ids;
        QStringList models;
        models.reserve(int(ids.size()));
        for (const auto& id : ids) models << QString::fromStdString(id);
        models_->setStringList(models);
    });
    for (auto [combo, value] : {std::pair{modelField_, &model.model}, std::pair{visionModelField_, &model.visionModel}}) {
        const QString chosen = QString::fromStdString(value->get());
        if (combo->currentText() != chosen) combo->setEditText(chosen);
    }
    bool showError = !testing && !model.errorText.get().empty();
    spinner_->setVisible(testing);
    errorLabel_->setMessage(QString::fromStdString(model.errorText.get()));
    // Dimmed, the block leaves its error to the page, which shows it whole.
    errorLabel_->setVisible(showError && !dimmed_);
    notice_->setVisible(!testing && !showError);
}

void ChatSetupView::setDimmed(bool dimmed) {
    dimmed_ = dimmed;
    setOpacity(this, dimmed ? 0.2 : 1.0);
    refresh();
}

void ChatSetupStepView::refresh() {
    const auto& model = *setupView_->viewModel();
    const bool error = success_ && !model.isTesting.get() && !model.errorText.get().empty();
    laterError_->setMessage(QString::fromStdString(model.errorText.get()));
    laterError_->setVisible(error);
    successMessage_->setVisible(success_ && !error);
}

AccordionTitle::AccordionTitle(const QString& text, QWidget* parent)
    : TextLabel(text, systemFont(13, QFont::DemiBold), secondaryColor, parent) {}

std::vector<ChatSetupStepView::Question> ChatSetupStepView::frequentlyAskedQuestions() {
    return {
        {"How many credits should I buy?",
         "We recommend first time users load the minimum amount of credits allowed (at time of writing, this is $5). "
         "The API fees for a typical month of moderate usage should total ~$8."},
        {"How does OpenAI API pricing work?",
         std::string("To put it simply, OpenAI charges based on how much text is exchanged between you and ChatGPT. "
                     "Visit OpenAI's [pricing page](") +
             kPricingPage + ") to see up-to-date numbers."},
        {"ChatGPT is free. Why do I need to buy credits to use Chat?",
         "The free version of ChatGPT uses GPT-3.5 and can only be accessed through the OpenAI website or mobile app. "
         "Meanwhile, Quillo uses GPT-4, which is significantly better at coding tasks. To use GPT-4, you must either "
         "be a ChatGPT Plus subscriber or API user. Quillo lets you be an API user."},
        {"I have a ChatGPT Plus subscription. Do I need to buy credits?",
         "Unfortunately yes. ChatGPT Plus doesn't cover API fees. If you don't need web browsing and code interpreter, "
         "you might save money cancelling your subscription and using ChatGPT exclusively through Quillo. Moderate "
         "use of GPT-4 via the API will usually cost less than $20 per month (the price of a ChatGPT Plus "
         "subscription at the time of writing.)"},
        {std::string("I get error \"") + kQuotaMessage + "\"",
         "Ensure you have purchased API credits at " + billingPageURL() +
             ". If you just purchased credits and still see this error, wait a few minutes and try again."},
    };
}

ChatSetupStepView::ChatSetupStepView(double spacing, std::function<void()> onComplete, QWidget* parent)
    : QScrollArea(parent), onComplete_(std::move(onComplete)) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* page = new QWidget;
    page->setAutoFillBackground(false);
    page->setMinimumSize(500, 900);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 140, 0, 40);

    auto* cardLayout = addTitledCard(layout, tr("Setup Chat"), {16, 20, 16, 20}, page);
    QWidget* card = cardLayout->parentWidget();
    QPointer<ChatSetupStepView> self(this);
    auto model = std::make_shared<ChatGPTSetupViewModel>(false);
    setupView_ = new ChatSetupView(model, [self] {
        platform::MainQueue::async([self] {
            if (!self || self->success_) return;
            self->success_ = true;
            self->setupView_->setDimmed(true);
            self->refresh();
            if (self->onComplete_) self->onComplete_();
        });
    }, card);
    cardLayout->addWidget(setupView_);
    successMessage_ = new QWidget(card);
    auto* success = new QVBoxLayout(successMessage_);
    success->setContentsMargins(0, 4, 0, 0);
    success->setSpacing(2);
    auto* mark = new QLabel(successMessage_);
    mark->setPixmap(platform::ui::symbolPixmap("checkmark.circle.fill", {18, 18}, Qt::green));
    success->addWidget(mark, 0, Qt::AlignHCenter);
    success->addWidget(new TextLabel(tr("Success"), systemFont(13), baseTextColor, successMessage_), 0, Qt::AlignHCenter);
    success->addSpacing(6);
    auto* closeHint = new TextLabel(tr("You can close this window and return to Chat."), systemFont(12), secondaryColor,
                                    successMessage_);
    closeHint->setAlignment(Qt::AlignHCenter);
    success->addWidget(closeHint);
    successMessage_->hide();
    cardLayout->addWidget(successMessage_);
    // An error after the success, at full strength, in place of "Success".
    laterError_ = makeErrorLabel(card);
    laterError_->setAlignment(Qt::AlignHCenter);
    laterError_->hide();
    cardLayout->addWidget(laterError_);
    refreshOnChange(this, *model, subscriptions_, &ChatSetupStepView::refresh);
    // "Success" belongs to the address and key it was found for.
    model->resultOutdated
        .sink([self] {
            if (!self || !self->success_) return;
            self->success_ = false;
            self->setupView_->setDimmed(false);
            self->refresh();
        })
        .store(subscriptions_);

    layout->addSpacing(20);
    auto* header = new TextLabel(tr("Frequently Asked Questions"), systemFont(16), baseTextColor, page);
    header->setAlignment(Qt::AlignCenter);
    layout->addWidget(header);
    layout->addSpacing(8);
    std::vector<AccordionItem> items;
    std::vector<AccordionTitle*> titles;
    TextAttributes attributes;
    attributes.font = Font{{}, 13};
    attributes.foregroundColor = Color::secondary();
    for (const auto& question : frequentlyAskedQuestions()) {
        auto* answer = new RichTextLabel;
        answer->setAttributedText(inlineMarkdown(question.answer, attributes));
        titles.push_back(new AccordionTitle(QString::fromStdString(question.question)));
        items.emplace_back(titles.back(), answer);
    }
    questions_ = new AccordionView(std::move(items), page);
    questions_->setFixedWidth(questionColumnWidth(titles, page->minimumWidth() - 2 * 30));
    if (auto* accordionLayout = questions_->layout()) accordionLayout->setSpacing(int(spacing) * 2);
    layout->addLayout(centredRow(questions_));
    layout->addStretch();
    setWidget(page);
}

}  // namespace quillo
