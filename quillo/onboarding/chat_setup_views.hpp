#pragma once
// The chat set-up: the two-step block (buy credits, then enter the key that
// is tested half a second after the last edit) and the page of the set-up
// window with the block, the success message and the questions.
#include <QScrollArea>
#include <QWidget>
#include <functional>
#include <memory>

#include "platform/core/reactive.hpp"
#include "quillo/onboarding/chat_gpt_setup_view_model.hpp"
#include "quillo/onboarding/onboarding_style.hpp"

class QBoxLayout;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QStringListModel;

namespace quillo {

class AccordionView;
class ListItemRow;
namespace onboarding {
class ErrorLabel;
}

class ChatSetupView : public QWidget {
public:
    ChatSetupView(std::shared_ptr<ChatGPTSetupViewModel> viewModel, std::function<void()> didComplete,
                  QWidget* parent = nullptr);

    const std::shared_ptr<ChatGPTSetupViewModel>& viewModel() const { return viewModel_; }
    ListItemRow* step(int number) const { return number == 1 ? billingStep_ : keyStep_; }
    QAbstractButton* billingButton() const { return billingButton_; }
    QAbstractButton* markCompleteButton() const { return markComplete_; }
    QLineEdit* keyField() const { return keyField_; }
    QLineEdit* addressField() const { return addressField_; }
    QComboBox* modelField() const { return modelField_; }
    QComboBox* visionModelField() const { return visionModelField_; }
    QProgressBar* spinner() const { return spinner_; }
    onboarding::ErrorLabel* errorLabel() const { return errorLabel_; }
    onboarding::TextLabel* notice() const { return notice_; }
    bool didSetupBilling() const { return didSetupBilling_; }
    bool completed() const { return completed_; }
    // Draws the block at 20%; its error is then left to the page.
    void setDimmed(bool dimmed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    // The address and model fields above the steps.
    QWidget* makeServerFields();

    std::shared_ptr<ChatGPTSetupViewModel> viewModel_;
    std::function<void()> didComplete_;
    bool didSetupBilling_ = false;
    bool completed_ = false;
    bool dimmed_ = false;
    ListItemRow* billingStep_;
    ListItemRow* keyStep_;
    QBoxLayout* billingRow_;
    onboarding::PlateButton* billingButton_;
    QAbstractButton* markComplete_;
    QLineEdit* keyField_;
    QLineEdit* addressField_;
    QComboBox* modelField_;
    QComboBox* visionModelField_;
    QStringListModel* models_;
    // The server's list as the fields have it.
    std::vector<std::string> listed_;
    onboarding::TextLabel* keyTitle_;
    onboarding::TextLabel* keyHint_;
    QProgressBar* spinner_;
    onboarding::ErrorLabel* errorLabel_;
    onboarding::TextLabel* notice_;
    platform::CancellableSet subscriptions_;
};

// A question's title: its text verbatim, semibold.
class AccordionTitle : public onboarding::TextLabel {
public:
    explicit AccordionTitle(const QString& text, QWidget* parent = nullptr);
};

// The page of the chat set-up window. `spacing` lies between the questions;
// `onComplete` runs once a key was saved here. The window stays open.
class ChatSetupStepView : public QScrollArea {
public:
    explicit ChatSetupStepView(double spacing = 4.0, std::function<void()> onComplete = {}, QWidget* parent = nullptr);

    bool success() const { return success_; }
    ChatSetupView* setupView() const { return setupView_; }
    QWidget* successMessage() const { return successMessage_; }
    // An error shown after the success, which takes the place of "Success".
    onboarding::ErrorLabel* laterError() const { return laterError_; }
    AccordionView* questions() const { return questions_; }

    // The questions and their answers (inline Markdown), in order.
    struct Question {
        std::string question;
        std::string answer;
    };
    static std::vector<Question> frequentlyAskedQuestions();

private:
    void refresh();

    std::function<void()> onComplete_;
    bool success_ = false;
    ChatSetupView* setupView_;
    QWidget* successMessage_;
    onboarding::ErrorLabel* laterError_;
    AccordionView* questions_;
    platform::CancellableSet subscriptions_;
};

}  // namespace quillo
