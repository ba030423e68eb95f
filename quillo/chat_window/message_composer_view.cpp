#include "quillo/chat_window/message_composer_view.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <utility>

#include "platform/core/main_queue.hpp"
#include "platform/ui/appearance.hpp"
#include "platform/ui/symbols.hpp"
#include "quillo/shell/view_colors.hpp"
#include "quillo/chat_window/context_shelf.hpp"
#include "quillo/chat_window/expanding_text_input.hpp"
#include "quillo/chat_window/image_attachment_shelf.hpp"
#include "quillo/chat_window/message_composer_view_model.hpp"
#include "quillo/llm/chat_provider.hpp"

namespace quillo {

namespace {


}  // namespace

SendButton::SendButton(QWidget* parent) : QAbstractButton(parent) {
    setFixedSize(24, 24);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void SendButton::setSymbol(const std::string& name, double opacity) {
    symbol_ = name;
    opacity_ = opacity;
    update();
}

void SendButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setOpacity(opacity_);
    QColor color = qtColor(Config::Constants::baseTextColor());
    painter.drawPixmap(0, 0, platform::ui::symbolPixmap(symbol_, size(), color, devicePixelRatioF()));
}

void SendButton::enterEvent(QEvent*) {
    isHovering_ = true;
    if (hoverChanged) hoverChanged();
}

void SendButton::leaveEvent(QEvent*) {
    isHovering_ = false;
    if (hoverChanged) hoverChanged();
}

MessageComposerView::MessageComposerView(std::shared_ptr<MessageComposerViewModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    imageShelfModel_ = ImageAttachmentShelfViewModel::make(model_);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);

    contextArea_ = new QWidget(this);
    auto* contextLayout = new QVBoxLayout(contextArea_);
    contextLayout->setContentsMargins(10, 14, 10, 0);
    column_->addWidget(contextArea_);

    imageArea_ = new QWidget(this);
    auto* imageLayout = new QVBoxLayout(imageArea_);
    imageLayout->setContentsMargins(10, 10, 10, 10);
    imageShelf_ = new ImageAttachmentShelf(imageShelfModel_, imageArea_);
    imageLayout->addWidget(imageShelf_);
    column_->addWidget(imageArea_);
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet("color: rgba(128, 128, 128, 90);");
    column_->addWidget(divider);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(16, 16, 16, 16);
    textInput_ = new ExpandingTextInput(model_, QString::fromStdString(ChatProvider::current().composerPlaceholder()), this);
    textInput_->textView()->setAccessibleName(tr("Message"));
    sendButton_ = new SendButton(this);
    row->addWidget(textInput_, 1, Qt::AlignVCenter);
    row->addWidget(sendButton_, 0, Qt::AlignVCenter);
    column_->addLayout(row);

    sendButton_->hoverChanged = [this] { updateButton(); };
    QObject::connect(sendButton_, &QAbstractButton::clicked, this, [this] {
        if (model_->isResponseInProgress.get()) {
            model_->stopResponseIfNeeded();
        } else {
            model_->sendMessage();
        }
    });
    textInput_->textView()->installEventFilter(this);

    drawAnimation_ = new QVariantAnimation(this);
    drawAnimation_->setDuration(1000);
    drawAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    QObject::connect(drawAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        shownDrawPath_ = value.toDouble();
        update();
    });

    QPointer<MessageComposerView> self = this;
    auto refresh = [self] {
        if (self) self->updateButton();
    };
    model_->composerText.sink([refresh](const std::string&) { platform::MainQueue::async(refresh); })
        .store(subscriptions_);
    model_->isResponseInProgress.sink([refresh](bool) { platform::MainQueue::async(refresh); }).store(subscriptions_);
    model_->imageAttachments
        .sink([this, divider, refresh](const std::vector<std::filesystem::path>& images) {
            imageArea_->setVisible(!images.empty());
            divider->setVisible(!images.empty());
            platform::MainQueue::async(refresh);
        })
        .store(subscriptions_);
    model_->contexts
        .sink([self](const std::vector<ComposerContext>&) {
            // Built from the list once it holds the new value.
            platform::MainQueue::async([self] {
                if (self) self->rebuildContextShelf();
            });
        })
        .store(subscriptions_);
    model_->isComposerFocused
        .sink([self](bool focused) {
            platform::MainQueue::async([self, focused] {
                if (!self) return;
                // The focus events this causes are not sent back to the model.
                self->applyingModelFocus_ = true;
                auto* text = self->textInput_->textView();
                if (focused && !text->hasFocus()) text->setFocus();
                if (!focused && text->hasFocus()) text->clearFocus();
                self->applyingModelFocus_ = false;
                self->focusChanged(focused);
            });
        })
        .store(subscriptions_);
    model_->isVisible
        .sink([this](bool visible) {
            outline_.visibilityChanged(visible, platform::Clock::current().now());
            if (!visible) {
                drawAnimation_->stop();
                shownDrawPath_ = 0;
            }
            update();
        })
        .store(subscriptions_);
    // The placeholder names the provider set up last.
    ChatProvider::changedEvent()
        .sink([self] {
            platform::MainQueue::async([self] {
                if (self) self->textInput_->setPlaceholder(QString::fromStdString(ChatProvider::current().composerPlaceholder()));
            });
        })
        .store(subscriptions_);
    // The disabled button is dimmed in the light appearance only; at first
    // the model's values set it, on the next turn.
    platform::ui::onRestyle(this, [this, first = std::make_shared<bool>(true)] {
        if (!std::exchange(*first, false)) updateButton();
    });
    rebuildContextShelf();
}

MessageComposerView::~MessageComposerView() { subscriptions_.cancelAll(); }

void MessageComposerView::updateButton() {
    const bool hasImages = !model_->imageAttachments.get().empty();
    const bool inProgress = model_->isResponseInProgress.get();
    // Read in place: a long question is not copied at each key.
    const bool disabled = model_->composerText.read(
        [&](const std::string& text) { return isSendButtonDisabled(text, hasImages, inProgress); });
    double opacity = disabled && !isDark() ? 0.3 : 1.0;
    sendButton_->setSymbol(sendButtonIconName(model_->isResponseInProgress.get(), sendButton_->isHovering()), opacity);
    sendButton_->setAccessibleName(model_->isResponseInProgress.get() ? tr("Stop") : tr("Send"));
    sendButton_->setEnabled(!disabled);
}

void MessageComposerView::rebuildContextShelf() {
    delete contextShelf_;
    contextShelf_ = nullptr;
    auto contexts = model_->contexts.get();
    contextArea_->setVisible(!contexts.empty());
    if (contexts.empty()) return;
    std::weak_ptr<MessageComposerViewModel> weak = model_;
    contextShelf_ = new ComposerContextShelf(contexts, [weak](const std::string& id) {
        if (auto model = weak.lock()) model->removeContext(id);
    }, contextArea_);
    contextArea_->layout()->addWidget(contextShelf_);
}

void MessageComposerView::focusChanged(bool focused) {
    if (focused == focused_ && focused == (outline_.borderLineWidth > 0)) return;
    focused_ = focused;
    double before = outline_.drawPath;
    outline_.updateBorder(focused, platform::Clock::current().now());
    if (focused && before == 0 && outline_.drawPath == 1.0) {
        if (outline_.animates) {
            drawAnimation_->stop();
            drawAnimation_->setStartValue(0.0);
            drawAnimation_->setEndValue(1.0);
            drawAnimation_->start();
        } else {
            shownDrawPath_ = 1.0;
        }
    }
    update();
}

bool MessageComposerView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == textInput_->textView() && !applyingModelFocus_) {
        if (event->type() == QEvent::FocusIn && !model_->isComposerFocused.get()) model_->isComposerFocused.set(true);
        if (event->type() == QEvent::FocusOut && model_->isComposerFocused.get()) model_->isComposerFocused.set(false);
    }
    return false;
}

void MessageComposerView::mousePressEvent(QMouseEvent* event) {
    // A click anywhere on the composer gives the text input the focus.
    if (!textInput_->textView()->hasFocus()) textInput_->textView()->setFocus(Qt::MouseFocusReason);
    event->accept();
}

void MessageComposerView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF bounds = rect();
    bool dark = isDark();
    QColor primary = qtColor(Config::Constants::composerBorderPrimaryColor());
    if (!dark) {
        painter.fillRect(QRectF(0, 0, bounds.width(), 1), primary);
        return;
    }
    if (focused_ && outline_.innerShadowOpacity > 0) {
        QPainterPath clip;
        clip.addRoundedRect(bounds, 10, 10);
        painter.save();
        painter.setClipPath(clip);
        painter.setOpacity(outline_.innerShadowOpacity);
        QColor shade(128, 128, 128);
        auto edge = [&](QPointF from, QPointF to, double alpha, QRectF area) {
            QLinearGradient gradient(from, to);
            shade.setAlphaF(alpha);
            gradient.setColorAt(0, shade);
            gradient.setColorAt(1, Qt::transparent);
            painter.fillRect(area, gradient);
        };
        edge({0, 0}, {0, 10}, 0.05, {0, 0, bounds.width(), 10});
        edge({0, bounds.height()}, {0, bounds.height() - 26}, 0.06, {0, bounds.height() - 26, bounds.width(), 26});
        edge({0, 0}, {20, 0}, 0.05, {0, 0, 20, bounds.height()});
        edge({bounds.width(), 0}, {bounds.width() - 20, 0}, 0.05, {bounds.width() - 20, 0, 20, bounds.height()});
        painter.restore();
    }
    if (model_->isVisible.get() && shownDrawPath_ > 0) {
        QPainterPath path = topLeftStartingRoundedRectangle(bounds, 10, 1);
        QColor color = focused_ ? primary : qtColor(Config::Constants::composerBorderSecondaryColor());
        QPen pen(color, 1, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        if (shownDrawPath_ >= 1.0) {
            painter.drawPath(path);
        } else {
            // Only the first part of the outline, from the top-left corner.
            QPainterPath partial;
            double length = path.length() * shownDrawPath_;
            int steps = std::max(2, static_cast<int>(length));
            partial.moveTo(path.pointAtPercent(0));
            for (int i = 1; i <= steps; ++i) {
                partial.lineTo(path.pointAtPercent(path.percentAtLength(length * i / steps)));
            }
            painter.drawPath(partial);
        }
    }
    if (outline_.borderLineWidth > 0) {
        painter.setPen(QPen(primary, outline_.borderLineWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(bounds.adjusted(1, 1, -1, -1), 10, 10);
    }
}

}  // namespace quillo
