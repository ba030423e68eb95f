#pragma once
// Pieces the set-up screens share: a refresh after every change of a model,
// the busy indicator, and the masked single-line field with its outline.
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>

#include "platform/core/main_queue.hpp"
#include "platform/core/reactive.hpp"
#include "quillo/onboarding/onboarding_style.hpp"

class QVBoxLayout;
class QMargins;

namespace quillo::onboarding {

// Calls refresh on the main queue after each change of the model's
// published properties, once the new value is in place.
template <class Widget>
void refreshOnChange(Widget* widget, platform::ObservableObject& model, platform::CancellableSet& subscriptions,
                     void (Widget::*refresh)()) {
    QPointer<Widget> weak(widget);
    model.objectWillChange
        .sink([weak, refresh] {
            platform::MainQueue::async([weak, refresh] {
                if (weak) (weak.data()->*refresh)();
            });
        })
        .store(subscriptions);
}

// Adds a set-up page's serif title and, centred below it, its card (300
// wide); returns the card's column, with the given margins.
QVBoxLayout* addTitledCard(QVBoxLayout* page, const QString& title, const QMargins& margins, QWidget* parent);

// The content of a numbered step: a column without margins.
QWidget* stepContent(QWidget* parent, QVBoxLayout*& layout);

// Red, selectable text for a failure; empty until set. A failure may quote
// what was typed or what a server said, of any length: a word wider than the
// label is shortened in its middle and a long message keeps its start and
// its end, so the text stays inside the label, whole lines show and layout
// stays cheap.
class ErrorLabel : public TextLabel {
public:
    // At most this many characters are laid out.
    static constexpr int kMostCharacters = 1000;

    explicit ErrorLabel(QWidget* parent);
    void setMessage(const QString& message);
    const QString& message() const { return message_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();
    QString message_;
};

ErrorLabel* makeErrorLabel(QWidget* parent);

// A small spinning indicator.
QProgressBar* makeSpinner(QWidget* parent);

// A single-line field that masks what is typed, with a rounded outline of
// 2 points in the secondary colour and 10 points around the text. Screen
// readers name it `name`: the placeholder is gone once text is typed.
QLineEdit* makeSecretField(const QString& placeholder, const QString& name, bool bold, QWidget* parent);

// Draws the widget at the opacity (1.0 removes the effect).
void setOpacity(QWidget* widget, qreal opacity);
qreal opacityOf(const QWidget* widget);

}  // namespace quillo::onboarding
