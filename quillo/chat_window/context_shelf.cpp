#include "quillo/chat_window/context_shelf.hpp"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include "platform/core/main_queue.hpp"
#include "platform/ui/appearance.hpp"
#include "platform/ui/symbols.hpp"
#include "quillo/shell/view_colors.hpp"
#include "quillo/chat_window/image_attachment_shelf.hpp"

namespace quillo {

namespace {

QFont pixelFont(int size) {
    QFont font;
    font.setPixelSize(size);
    return font;
}


}  // namespace

QColor accentColor(const ComposerContext& context) {
    if (context.isFile() && context.url().extension() == ".swift") return QColor(255, 149, 0);
    return QColor(0, 122, 255);
}

ContextChip::ContextChip(const ComposerContext& context, bool isLast, QWidget* parent)
    : QWidget(parent), context_(context) {
    setAttribute(Qt::WA_Hover);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 7, 10, 7);
    row->setSpacing(2);
    if (context.isFile() && context.url().extension() == ".swift") {
        symbol_ = new QLabel(this);
        platform::ui::onRestyle(symbol_, [symbol = symbol_] {
            symbol->setPixmap(platform::ui::symbolPixmap("swift", {11, 11}, qtColor(Config::Constants::baseTextColor()),
                                                         symbol->devicePixelRatioF()));
        });
        symbol_->setContentsMargins(0, 0, 0, 1);
        row->addWidget(symbol_);
    }
    // File names come from outside and may hold "<": always plain text.
    title_ = new QLabel(QString::fromStdString(context.title), this);
    title_->setTextFormat(Qt::PlainText);
    title_->setWordWrap(false);
    title_->setFont(pixelFont(11));
    platform::ui::setColorRule(title_, QPalette::WindowText,
                               [](bool) { return qtColor(Config::Constants::baseTextColor()); });
    row->addWidget(title_);

    // The remove control floats over the chip's top-left corner.
    removeRow_ = new QWidget(this);
    auto* removeLayout = new QHBoxLayout(removeRow_);
    removeLayout->setContentsMargins(0, 0, 0, 0);
    removeLayout->setSpacing(3);
    remove_ = makeRemoveButton(removeRow_);
    remove_->setAccessibleName(tr("Remove"));
    removeLayout->addWidget(remove_);
    if (isLast) {
        esc_ = new QLabel(tr("esc"), removeRow_);
        esc_->setTextFormat(Qt::PlainText);
        esc_->setFont(pixelFont(9));
        platform::ui::onRestyle(esc_, [esc = esc_] {
            esc->setStyleSheet(QString("color: %1; background: %2; border-radius: 4px; padding: 2px 5px 3px 5px;")
                                   .arg(viewColor(ViewColor::escKeyText).name(), viewColor(ViewColor::escKey).name()));
        });
        removeLayout->addWidget(esc_);
    }
    removeRow_->adjustSize();
    removeRow_->move(0, 0);
    removeRow_->hide();
}

void ContextChip::setShowsRemoveButton(bool show) {
    removeRow_->setVisible(show);
    removeRow_->raise();
}

void ContextChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The chip's rounded body sits 2 points in, so the remove control can
    // overlap its corner.
    QRectF body = QRectF(rect()).adjusted(2, 2, 0, 0);
    QPainterPath shape;
    shape.addRoundedRect(body, 12, 12);
    bool dark = isDark();
    painter.fillPath(shape, viewColor(ViewColor::selectedTab, dark));
    if (dark) {
        QColor accent = accentColor(context_);
        QPointF centre(body.left() + body.width() * 0.03, body.top() + body.height() * 0.15);
        QRadialGradient glow(centre, 14);
        accent.setAlphaF(0.15);
        glow.setColorAt(0, accent);
        accent.setAlphaF(0);
        glow.setColorAt(1, accent);
        painter.fillPath(shape, glow);
    }
    QLinearGradient rim(body.topLeft(), body.bottomLeft());
    rim.setColorAt(0, QColor(255, 255, 255, 18));
    rim.setColorAt(1, QColor(255, 255, 255, 3));
    QPainterPath outline;
    outline.addRoundedRect(body.adjusted(1, 1, -1, -1), 12, 12);
    painter.setPen(QPen(QBrush(rim), 1));
    painter.drawPath(outline);
}

ComposerContextShelf::ComposerContextShelf(std::vector<ComposerContext> contexts, RemoveContext removeContext,
                                           QWidget* parent)
    : QWidget(parent), removeContext_(std::move(removeContext)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    for (size_t i = 0; i < contexts.size(); ++i) {
        auto* chip = new ContextChip(contexts[i], i + 1 == contexts.size(), this);
        chip->installEventFilter(this);
        std::string id = contexts[i].id;
        QPointer<ComposerContextShelf> shelf = this;
        QObject::connect(chip->removeButton(), &QAbstractButton::clicked, this, [shelf, id] {
            // The shelf is rebuilt from the shortened list: remove after
            // this click has been handled.
            platform::MainQueue::async([shelf, id] {
                if (shelf && shelf->removeContext_) shelf->removeContext_(id);
            });
        });
        row->addWidget(chip);
        chips_.push_back(chip);
    }
    row->addStretch(1);
}

void ComposerContextShelf::pointerEntered(const std::string& id) {
    hoveredId_ = id;
    showHover();
}

void ComposerContextShelf::pointerLeft(const std::string& id) {
    if (hoveredId_ == id) hoveredId_.reset();
    showHover();
}

void ComposerContextShelf::showHover() {
    for (auto* chip : chips_) chip->setShowsRemoveButton(hoveredId_ == chip->context().id);
}

bool ComposerContextShelf::eventFilter(QObject* watched, QEvent* event) {
    if (auto* chip = dynamic_cast<ContextChip*>(watched)) {
        if (event->type() == QEvent::Enter) pointerEntered(chip->context().id);
        if (event->type() == QEvent::Leave) pointerLeft(chip->context().id);
    }
    return false;
}

}  // namespace quillo
