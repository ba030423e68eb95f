#include "quillo/chat_window/navigation_bar_view.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "platform/core/main_queue.hpp"
#include "platform/core/text.hpp"
#include "platform/ui/appearance.hpp"
#include "platform/ui/symbols.hpp"
#include "quillo/chat_store/thread.hpp"
#include "quillo/shell/view_colors.hpp"
#include "quillo/chat_window/navigation_bar_view_model.hpp"

namespace quillo {

namespace {

QFont barFont() {
    QFont font;
    font.setPixelSize(12);
    return font;
}

QColor withAlpha(QColor color, double alpha) {
    color.setAlphaF(alpha);
    return color;
}

}  // namespace

std::optional<ScrollAnchor> scrollAnchorFor(const QRectF& tab, const QRectF& area) {
    if (area.contains(tab)) return std::nullopt;
    return tab.right() >= std::trunc(area.right()) ? ScrollAnchor::trailing : ScrollAnchor::leading;
}

QString tabTitle(const std::string& title) {
    if (title.empty()) return "Untitled";
    if (title.size() <= kMaxTabTitleLength) return QString::fromStdString(title);
    // Only the start is read: a title of megabytes costs no more than a short one.
    size_t end = std::min(title.size(), 4 * kMaxTabTitleLength);
    while (end < title.size() && end > 0 && (static_cast<unsigned char>(title[end]) & 0xc0) == 0x80) --end;
    const auto start = platform::text::graphemeSlice(std::string_view(title).substr(0, end), 0, kMaxTabTitleLength);
    if (start.size() == title.size()) return QString::fromStdString(title);
    return QString::fromUtf8(start.data(), static_cast<int>(start.size())) + QChar(0x2026);
}

NavigationTabView::NavigationTabView(std::shared_ptr<Thread> thread, NavigationBarViewModel& model, QWidget* parent)
    : QAbstractButton(parent), thread_(std::move(thread)) {
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 12, 10);
    row->setSpacing(5);
    logo_ = new QLabel(this);
    platform::ui::onRestyle(logo_, [logo = logo_] {
        logo->setPixmap(platform::ui::symbolPixmap("quote.bubble", {12, 12}, viewColor(ViewColor::primaryText),
                                                   logo->devicePixelRatioF()));
    });
    logo_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(logo_);
    // Titles come from answers: plain text only.
    title_ = new QLabel(this);
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(barFont());
    title_->setContentsMargins(0, 0, 0, 1);
    platform::ui::setColorRule(title_, QPalette::WindowText, colorRule(ViewColor::primaryText));
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(title_);
    setMinimumHeight(35);

    QPointer<NavigationTabView> self = this;
    thread_->title
        .sink([self](const std::string& title) {
            if (!self) return;
            self->title_->setText(tabTitle(title));
            // Read by screen readers: the button shows no text of its own.
            self->setAccessibleName(QString::fromStdString(title));
            self->updateGeometry();
        })
        .store(subscriptions_);
    model.activeThread
        .sink([self](const std::shared_ptr<Thread>& active) {
            if (!self) return;
            self->isHighlighted_ = active && active->id == self->thread_->id;
            self->update();
        })
        .store(subscriptions_);
    NavigationBarViewModel* modelPointer = &model;
    QObject::connect(this, &QAbstractButton::clicked, this, [this, modelPointer] { modelPointer->selectTab(thread_); });
}

NavigationTabView::~NavigationTabView() { subscriptions_.cancelAll(); }

QSize NavigationTabView::sizeHint() const {
    QSize hint = layout()->sizeHint();
    return {hint.width(), std::max(35, hint.height())};
}

void NavigationTabView::enterEvent(QEvent*) {
    isHovering_ = true;
    update();
}

void NavigationTabView::leaveEvent(QEvent*) {
    isHovering_ = false;
    update();
}

void NavigationTabView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF body = rect();
    QPainterPath shape;
    shape.addRoundedRect(body, 8, 8);
    bool dark = isDark();
    if (isHighlighted_) {
        painter.fillPath(shape, viewColor(ViewColor::selectedTab, dark));
        if (dark) {
            QRadialGradient glow(QPointF(body.center().x(), body.top()), 10);
            glow.setColorAt(0, QColor(128, 0, 128, 51));
            glow.setColorAt(1, QColor(128, 0, 128, 0));
            painter.fillPath(shape, glow);
            QLinearGradient rim(body.topLeft(), body.bottomLeft());
            rim.setColorAt(0, QColor(255, 255, 255, 18));
            rim.setColorAt(1, QColor(255, 255, 255, 3));
            painter.setPen(QPen(QBrush(rim), 1));
            painter.drawRoundedRect(body.adjusted(1, 1, -1, -1), 8, 8);
        }
    } else if (isHovering_) {
        painter.fillPath(shape, viewColor(ViewColor::hoveredTab, dark));
    }
}

const QString& NavigationBarActionButton::tooltipText() {
    static const QString text = QObject::tr("Shortcuts\nCtrl + N           New tab\nCtrl + Shift + {/} Prev/next tab");
    return text;
}

NavigationBarActionButton::NavigationBarActionButton(std::string symbol, bool disabled, std::function<void()> action,
                                                     QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)) {
    setFixedSize(sizeHint());
    setDisabled(disabled);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    QObject::connect(this, &QAbstractButton::clicked, this, [action] {
        if (action) action();
    });
}

NavigationBarActionButton::~NavigationBarActionButton() { delete tooltip_.data(); }

void NavigationBarActionButton::enterEvent(QEvent*) {
    isHovering_ = true;
    update();
    if (tooltip_) return;
    // A bubble of our own to the left of the button, on a grey of 69/255
    // with a white border, in both appearances.
    auto* bubble = new QLabel(tooltipText(), nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
    bubble->setTextFormat(Qt::PlainText);
    QFont mono("DejaVu Sans Mono");
    mono.setPixelSize(12);
    bubble->setFont(mono);
    platform::ui::onRestyle(bubble, [bubble] {
        bubble->setStyleSheet(QString("QLabel { background: rgb(69, 69, 69); color: %1; border: 1px solid white; "
                                      "border-radius: 2px; padding: 2px 3px; }")
                                  .arg(cssColor(viewColor(ViewColor::tooltipText))));
    });
    bubble->adjustSize();
    QPoint anchor = mapToGlobal(QPoint(0, height() / 2));
    bubble->move(anchor.x() - 4 - bubble->width(), anchor.y() - bubble->height() / 2);
    bubble->show();
    tooltip_ = bubble;
}

void NavigationBarActionButton::leaveEvent(QEvent*) {
    isHovering_ = false;
    update();
    delete tooltip_.data();
}

void NavigationBarActionButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF square((width() - 25) / 2.0, (height() - 25) / 2.0, 25, 25);
    if (isHovering_ && isEnabled()) {
        QPainterPath shape;
        shape.addRoundedRect(square, 5, 5);
        painter.fillPath(shape, withAlpha(viewColor(ViewColor::primaryText), 0.05));
    }
    QPixmap symbol =
        platform::ui::symbolPixmap(symbol_, {12, 12}, viewColor(ViewColor::primaryText), devicePixelRatioF());
    painter.drawPixmap(QPointF(square.center().x() - 6, square.center().y() - 6), symbol);
}

NavigationScrollArrow::NavigationScrollArrow(Qt::Edge edge, std::function<void()> action, QWidget* parent)
    : WindowBackground(parent), edge_(edge), action_(std::move(action)) {
    setCursor(Qt::PointingHandCursor);
}

void NavigationScrollArrow::paintEvent(QPaintEvent* event) {
    WindowBackground::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(viewColor(ViewColor::primaryText), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF centre = QRectF(rect()).center();
    const double side = edge_ == Qt::LeftEdge ? 1 : -1;
    const QPointF chevron[] = {centre + QPointF(side * 2.5, -5), centre + QPointF(-side * 2.5, 0),
                               centre + QPointF(side * 2.5, 5)};
    painter.drawPolyline(chevron, 3);
}

void NavigationScrollArrow::mousePressEvent(QMouseEvent* event) {
    // Taken here: the window would start a move with it.
    event->accept();
}

void NavigationScrollArrow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->pos()) && action_) action_();
}

NavigationBarView::NavigationBarView(NavigationBarViewModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* bar = new QHBoxLayout(this);
    bar->setContentsMargins(12, 0, 0, 0);
    bar->setSpacing(0);
    setFont(barFont());
    setMinimumWidth(200);
    setMaximumHeight(50);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(false);
    scroll_->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
    row_ = new QWidget;
    rowLayout_ = new QHBoxLayout(row_);
    rowLayout_->setContentsMargins(0, 0, 0, 0);
    rowLayout_->setSpacing(3);
    scroll_->setWidget(row_);
    bar->addWidget(scroll_);

    plus_ = new NavigationBarActionButton("plus", false, [this] { model_.newTab(); }, this);
    plus_->setAccessibleName(tr("New Tab"));
    bar->addWidget(plus_);
    bar->addStretch(1);

    // A click moves by what shows between the two arrows.
    auto page = [this] { return scroll_->viewport()->width() - 2 * NavigationScrollArrow::kWidth; };
    leadingArrow_ = new NavigationScrollArrow(Qt::LeftEdge, [this, page] { scrollBy(-page()); }, this);
    trailingArrow_ = new NavigationScrollArrow(Qt::RightEdge, [this, page] { scrollBy(page()); }, this);
    leadingArrow_->hide();
    trailingArrow_->hide();
    QScrollBar* tabsBar = scroll_->horizontalScrollBar();
    connect(tabsBar, &QScrollBar::valueChanged, this, [this] { placeArrows(); });
    connect(tabsBar, &QScrollBar::rangeChanged, this, [this] { placeArrows(); });
    scroll_->installEventFilter(this);

    QPointer<NavigationBarView> self = this;
    model_.openTabs
        .sink([self](const std::vector<std::shared_ptr<Thread>>& threads) {
            if (self) self->rebuild(threads);
        })
        .store(subscriptions_);
    model_.activeThread
        .sink([self](const std::shared_ptr<Thread>& thread) {
            if (!self || !thread) return;
            if (self->lastActive_ == thread->id) return;
            self->lastActive_ = thread->id;
            // After the row has been laid out with the tab.
            platform::MainQueue::async([self, thread] {
                if (self) self->scrollToActive(thread);
            });
        })
        .store(subscriptions_);
}

NavigationBarView::~NavigationBarView() { subscriptions_.cancelAll(); }

std::vector<NavigationTabView*> NavigationBarView::tabs() const {
    std::vector<NavigationTabView*> result;
    for (int i = 0; i < rowLayout_->count(); ++i) {
        if (auto* tab = dynamic_cast<NavigationTabView*>(rowLayout_->itemAt(i)->widget())) result.push_back(tab);
    }
    return result;
}

void NavigationBarView::rebuild(const std::vector<std::shared_ptr<Thread>>& threads) {
    // Tabs are never closed: a rebuild only appends, keeping existing tabs.
    int index = 0;
    for (const auto& thread : threads) {
        auto& tab = tabs_[thread->id];
        if (!tab) tab = new NavigationTabView(thread, model_, row_);
        rowLayout_->removeWidget(tab);
        rowLayout_->insertWidget(index++, tab);
        tab->show();
    }
    fitScrollArea();
}

void NavigationBarView::fitScrollArea() {
    row_->adjustSize();
    int room = width() - 12 - plus_->width();
    scroll_->setFixedWidth(std::max(0, std::min(row_->sizeHint().width(), room)));
    scroll_->setFixedHeight(std::max(35, row_->sizeHint().height()));
    placeArrows();
}

void NavigationBarView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitScrollArea();
    // A narrower bar keeps the active tab in view.
    if (auto active = model_.activeThread.get()) {
        QPointer<NavigationBarView> self = this;
        platform::MainQueue::async([self, active] {
            if (self) self->scrollToActive(active);
        });
    }
}

void NavigationBarView::placeArrows() {
    const QScrollBar* bar = scroll_->horizontalScrollBar();
    const QRect area = scroll_->geometry();
    const int width = NavigationScrollArrow::kWidth;
    leadingArrow_->setGeometry(area.left(), area.top(), width, area.height());
    trailingArrow_->setGeometry(area.right() + 1 - width, area.top(), width, area.height());
    leadingArrow_->setVisible(bar->value() > bar->minimum());
    trailingArrow_->setVisible(bar->value() < bar->maximum());
    leadingArrow_->raise();
    trailingArrow_->raise();
}

void NavigationBarView::scrollBy(int pixels) {
    QScrollBar* bar = scroll_->horizontalScrollBar();
    bar->setValue(bar->value() + pixels);
}

bool NavigationBarView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == scroll_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) placeArrows();
    return QWidget::eventFilter(watched, event);
}

void NavigationBarView::scrollToActive(const std::shared_ptr<Thread>& thread) {
    auto found = tabs_.find(thread->id);
    if (found == tabs_.end() || !found->second) return;
    QWidget* tab = found->second;
    // While the tabs overflow, the arrows cover the edges of the area.
    QScrollBar* bar = scroll_->horizontalScrollBar();
    const int arrow = bar->maximum() > 0 ? NavigationScrollArrow::kWidth : 0;
    QRectF area(scroll_->viewport()->mapToGlobal(QPoint(arrow, 0)),
                QSizeF(scroll_->viewport()->width() - 2 * arrow, scroll_->viewport()->height()));
    QRectF tabFrame(tab->mapToGlobal(QPoint(0, 0)), QSizeF(tab->size()));
    auto anchor = scrollAnchorFor(tabFrame, area);
    if (!anchor) return;
    int value = *anchor == ScrollAnchor::trailing
                    ? tab->geometry().right() + 1 - (scroll_->viewport()->width() - arrow)
                    : tab->geometry().left() - arrow;
    bar->setValue(value);
}

}  // namespace quillo
