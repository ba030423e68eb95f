#include "quillo/shell/accordion_view.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QTransform>
#include <QVBoxLayout>
#include <QVariantAnimation>
#include <map>

#include "platform/ui/appearance.hpp"
#include "platform/ui/symbols.hpp"
#include "quillo/shell/view_colors.hpp"

namespace quillo {

namespace {

constexpr int kChevronSize = 12;
constexpr int kAnimationMilliseconds = 350;

// A plain button whose face is the widget inside it: a click anywhere on the
// row, the empty space after the title included, presses it.
class TitleButton : public QAbstractButton {
public:
    TitleButton(QWidget* title, QWidget* parent) : QAbstractButton(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        // The title takes the whole row, so a long one wraps at the row's
        // width, not at its own preferred one.
        if (title) {
            title->setAttribute(Qt::WA_TransparentForMouseEvents);
            row->addWidget(title, 1, Qt::AlignTop);
        } else {
            row->addStretch(1);
        }
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        setCursor(Qt::PointingHandCursor);
    }
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }

protected:
    void paintEvent(QPaintEvent*) override {}
};

}  // namespace

AccordionItem::AccordionItem(QWidget* title, QWidget* content)
    : id(platform::Uuid::random()), title(title), content(content) {}

AccordionItemView::AccordionItemView(const AccordionItem& item, bool isExpanded, QWidget* parent)
    : QWidget(parent), id_(item.id), isExpanded_(isExpanded), chevronAngle_(isExpanded ? 90 : 0),
      content_(item.content) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kTitleIndent - kChevronSize);

    chevron_ = new QLabel(this);
    chevron_->setFixedSize(kChevronSize, kChevronSize);
    row->addWidget(chevron_, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    titleButton_ = new TitleButton(item.title, this);
    connect(titleButton_, &QAbstractButton::clicked, this, [this] { toggle(); });
    column->addWidget(titleButton_);

    contentFrame_ = new QWidget(this);
    auto* contentLayout = new QVBoxLayout(contentFrame_);
    contentLayout->setContentsMargins(0, 3, 0, 0);
    if (content_) contentLayout->addWidget(content_, 0, Qt::AlignTop);
    contentFrame_->setVisible(isExpanded_);
    column->addWidget(contentFrame_);
    row->addLayout(column, 1);

    turn_ = new QVariantAnimation(this);
    turn_->setDuration(kAnimationMilliseconds);
    turn_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(turn_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        chevronAngle_ = value.toReal();
        drawChevron();
    });
    // The chevron is a picture in one colour: it is drawn again in the
    // text colour of each new appearance.
    platform::ui::onRestyle(this, [this] { drawChevron(); });
}

void AccordionItemView::setExpanded(bool expanded) {
    if (expanded == isExpanded_) return;
    isExpanded_ = expanded;
    contentFrame_->setVisible(expanded);
    turn_->stop();
    turn_->setStartValue(chevronAngle_);
    turn_->setEndValue(expanded ? 90.0 : 0.0);
    turn_->start();
}

void AccordionItemView::drawChevron() {
    QPixmap symbol = platform::ui::symbolPixmap("chevron.forward", {kChevronSize, kChevronSize},
                                                qtColor(Config::Constants::baseTextColor()), devicePixelRatioF());
    QPixmap turned(symbol.size());
    turned.setDevicePixelRatio(symbol.devicePixelRatio());
    turned.fill(Qt::transparent);
    QPainter painter(&turned);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(kChevronSize / 2.0, kChevronSize / 2.0);
    painter.rotate(chevronAngle_);
    painter.translate(-kChevronSize / 2.0, -kChevronSize / 2.0);
    painter.drawPixmap(0, 0, symbol);
    painter.end();
    chevron_->setPixmap(turned);
}

AccordionView::AccordionView(std::vector<AccordionItem> items, QWidget* parent) : QWidget(parent) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    setItems(std::move(items));
}

void AccordionView::setItems(std::vector<AccordionItem> items) {
    std::map<platform::Uuid, bool> wasExpanded;
    for (auto* view : itemViews_) wasExpanded[view->id()] = view->isExpanded();
    for (auto* view : itemViews_) {
        layout_->removeWidget(view);
        view->deleteLater();
        view->hide();
    }
    itemViews_.clear();

    for (const auto& item : items) {
        auto found = wasExpanded.find(item.id);
        auto* view = new AccordionItemView(item, found != wasExpanded.end() && found->second, this);
        view->setContentsMargins(0, 4, 0, 4);
        layout_->addWidget(view);
        itemViews_.push_back(view);
    }
    items_ = std::move(items);
}

MarkCompleteButton::MarkCompleteButton(bool disabled, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), action_(std::move(action)) {
    setText(tr("Mark complete"));
    QFont semibold = font();
    semibold.setPixelSize(13);
    semibold.setWeight(QFont::DemiBold);
    setFont(semibold);
    setDisabled(disabled);
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (action_) action_();
    });
}

QSize MarkCompleteButton::sizeHint() const {
    QFontMetrics metrics(font());
    return {metrics.horizontalAdvance(text()) + 2 * 8, metrics.height() + 2 * 6};
}

void MarkCompleteButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor textColor = qtColor(Config::Constants::baseTextColor());
    if (showsHighlight()) {
        // The secondary level of the text colour, at opacity 0.1.
        QColor fill = textColor;
        fill.setAlphaF(0.5 * 0.1);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(shape, fill);
    }
    if (!isEnabled()) textColor.setAlphaF(0.4);
    painter.setPen(textColor);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

void MarkCompleteButton::enterEvent(QEvent* event) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void MarkCompleteButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

}  // namespace quillo
