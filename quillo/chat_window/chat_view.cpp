#include "quillo/chat_window/chat_view.hpp"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>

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
    clearOf_.push_back(widget);
    widget->installEventFilter(this);
    layOut();
}

void KeyOverlay::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOut();
}

bool KeyOverlay::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        if (std::find(clearOf_.begin(), clearOf_.end(), watched) != clearOf_.end()) layOut();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

std::vector<QRect> KeyOverlay::clearAreas() const {
    std::vector<QRect> areas;
    for (const auto& widget : clearOf_) {
        if (widget && !widget->isHidden()) {
            areas.emplace_back(widget->mapTo(window(), QPoint()) - mapTo(window(), QPoint()), widget->size());
        }
    }
    return areas;
}

void KeyOverlay::layOut() {
    constexpr int kGap = 12;
    const auto areas = clearAreas();
    QRect frame(QPoint(), button_->sizeHint());
    frame.moveCenter(rect().center());
    // Above whatever it would cover, lowest first; with no room above, below.
    std::vector<QRect> byTop = areas;
    std::sort(byTop.begin(), byTop.end(), [](const QRect& a, const QRect& b) { return a.top() > b.top(); });
    for (const QRect& avoid : byTop) {
        if (!frame.intersects(avoid)) continue;
        frame.moveBottom(avoid.top() - kGap);
        if (frame.top() < 0) frame.moveTop(avoid.bottom() + 1 + kGap);
    }
    button_->setGeometry(frame);
    // What it keeps clear of is neither veiled nor covered: it reads as
    // usual and takes its own clicks.
    QRegion covered(rect());
    for (const QRect& area : areas) covered -= area;
    if (covered == QRegion(rect())) {
        clearMask();
    } else {
        setMask(covered);
    }
    update();
}

void KeyOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), viewColor(ViewColor::coverVeil));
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
    // What the user types before the key is set up is theirs to read.
    overlay_->keepClearOf(composer_);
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
