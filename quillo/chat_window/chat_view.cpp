#include "quillo/chat_window/chat_view.hpp"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include "platform/core/logger.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/ui/appearance.hpp"
#include "platform/ui/application.hpp"
#include "quillo/shell/view_colors.hpp"
#include "quillo/chat_window/chat_view_model.hpp"
#include "quillo/chat_window/message_composer_view.hpp"
#include "quillo/chat_window/message_composer_view_model.hpp"
#include "quillo/chat_window/navigation_bar_view.hpp"
#include "quillo/chat_window/window_background.hpp"
#include "quillo/message_list/message_list_view.hpp"
#include "quillo/message_list/message_list_view_shadow.hpp"
#include "quillo/shell/chat_setup_window_manager.hpp"
#include "quillo/shell/dependency_injector.hpp"

namespace quillo {

KeyOverlay::KeyOverlay(QWidget* parent) : QWidget(parent) {
    button_ = new QPushButton(tr("Add API key..."), this);
    button_->setCursor(Qt::PointingHandCursor);
    // The same padding and border width in both appearances: only colours change.
    platform::ui::onRestyle(button_, [button = button_] {
        button->setStyleSheet(QString("QPushButton { color: %1; background: %2; border-radius: 10px; "
                                      "padding: 10px 16px; border: 1px solid %3; }")
                                  .arg(cssColor(viewColor(ViewColor::coverButtonText)),
                                       cssColor(viewColor(ViewColor::coverButton)),
                                       cssColor(viewColor(ViewColor::coverButtonBorder))));
    });
    button_->resize(button_->sizeHint());
}

void KeyOverlay::keepClearOf(QWidget* widget) {
    if (clearOf_) clearOf_->removeEventFilter(this);
    clearOf_ = widget;
    if (widget) widget->installEventFilter(this);
    placeButton();
}

void KeyOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeButton();
}

bool KeyOverlay::eventFilter(QObject* watched, QEvent* event) {
    if (watched == clearOf_) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            placeButton();
            update();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void KeyOverlay::placeButton() {
    constexpr int kGap = 12;
    QSize size = button_->sizeHint();
    QRect frame(QPoint(), size);
    frame.moveCenter(rect().center());
    if (clearOf_ && !clearOf_->isHidden()) {
        QRect avoid(clearOf_->mapTo(window(), QPoint()) - mapTo(window(), QPoint()), clearOf_->size());
        if (frame.intersects(avoid)) {
            frame.moveBottom(avoid.top() - kGap);
            // No room above: below it.
            if (frame.top() < 0) frame.moveTop(avoid.bottom() + 1 + kGap);
        }
    }
    button_->setGeometry(frame);
}

void KeyOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QColor veil = viewColor(ViewColor::coverVeil);
    // What the button keeps clear of stays readable: the veil leaves it out.
    QRegion covered(rect());
    if (clearOf_ && !clearOf_->isHidden()) {
        covered -= QRect(clearOf_->mapTo(window(), QPoint()) - mapTo(window(), QPoint()), clearOf_->size());
    }
    painter.setClipRegion(covered);
    painter.fillRect(rect(), veil);
}

ChatView::ChatView(std::shared_ptr<ChatViewModel> viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(std::move(viewModel)) {
    platform::printLine("ChatView init");
    background_ = new WindowBackground(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    messageList_ = new MessageListView(viewModel_->messageListViewModel(), this);
    column->addWidget(messageList_, 1);
    composer_ = new MessageComposerView(viewModel_->composer(), this);
    column->addWidget(composer_);

    // The bar sits over the transcript's top spacer, on the window's
    // background: what scrolls under it is hidden.
    barBackground_ = new WindowBackground(this);
    navigationBar_ = new NavigationBarView(viewModel_->navigationBarViewModel(), this);
    navigationBar_->setAutoFillBackground(false);

    shadow_ = new MessageListViewShadow(viewModel_->shadowModel(), this);
    shadow_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* invisible = new QGraphicsOpacityEffect(shadow_);
    invisible->setOpacity(0);
    shadow_->setGraphicsEffect(invisible);

    overlay_ = new KeyOverlay(this);
    overlay_->keepClearOf(messageList_->versionFooter());
    QObject::connect(overlay_->button(), &QPushButton::clicked, this, [this] { openChatSetup(); });

    QPointer<ChatView> self = this;
    viewModel_->haveApiKey
        .sink([self](bool have) {
            if (self) self->overlay_->setVisible(!have);
        })
        .store(subscriptions_);
}

ChatView::~ChatView() { subscriptions_.cancelAll(); }

void ChatView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    background_->setGeometry(rect());
    background_->lower();
    barBackground_->setGeometry(0, 0, width(), 50);
    barBackground_->raise();
    navigationBar_->setGeometry(0, 0, width(), 50);
    navigationBar_->raise();
    shadow_->setGeometry(rect());
    shadow_->raise();
    overlay_->setGeometry(rect());
    overlay_->raise();
}

void ChatView::openChatSetup() { DependencyInjector::resolve<ChatSetupWindowManager>().open(); }

}  // namespace quillo
