#include "quillo/message_list/message_view.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/core/main_queue.hpp"
#include "platform/ui/appearance.hpp"
#include "platform/ui/symbols.hpp"
#include "quillo/llm/chat_provider.hpp"
#include "quillo/markdown/block_stack.hpp"
#include "quillo/markdown/custom_markdown_view.hpp"
#include "quillo/markdown/image_view.hpp"
#include "quillo/markdown/link_policy.hpp"
#include "quillo/shell/view_colors.hpp"

namespace quillo {

namespace {


// The rounded box behind the Markdown body.
class Bubble : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 14, 14);
        painter.fillPath(path, viewColor(ViewColor::messageBubble));
    }
};

// Shows at once a widget that a layout would show on a later turn of Qt's
// loop, so the height asked for right after a change counts it.
void showIfAdded(QWidget& widget) {
    if (widget.isHidden() && !widget.testAttribute(Qt::WA_WState_ExplicitShowHide)) widget.show();
}

}  // namespace

// The attached images side by side, each fitted into the width it is
// offered and at most kMaxImageHeight high, its proportions kept. The sizes
// come from the PNG headers, so the row is as tall before the pictures are
// decoded as after.
class AttachedImagesRow : public QWidget {
public:
    AttachedImagesRow(const std::vector<LLMImage>& images, QWidget* parent) : QWidget(parent) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        for (const auto& image : images) views_.push_back(new ImageView(image, this));
    }

    void setSizes(std::unordered_map<platform::Uuid, Size> sizes) {
        sizes_ = std::move(sizes);
        place();
        updateGeometry();
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        int height = 0;
        for (const auto& slot : layoutAt(width)) height = std::max(height, slot.height());
        return height;
    }
    QSize sizeHint() const override { return {width(), heightForWidth(width())}; }

protected:
    void resizeEvent(QResizeEvent*) override { place(); }

private:
    void place() {
        const auto slots = layoutAt(width());
        for (size_t i = 0; i < views_.size(); ++i) views_[i]->setGeometry(slots[i]);
    }

    std::vector<QRect> layoutAt(int width) const {
        std::vector<QRect> slots;
        if (views_.empty()) return slots;
        const int spacing = 8;
        const int count = static_cast<int>(views_.size());
        const double share = std::max(0, width - spacing * (count - 1)) / static_cast<double>(count);
        int x = 0;
        for (const auto* view : views_) {
            auto found = sizes_.find(view->image().id);
            QSize size(0, 0);
            if (found != sizes_.end()) {
                const double scale = std::min({1.0, MessageView::kMaxImageHeight / found->second.height,
                                               share / found->second.width});
                size = QSize(static_cast<int>(found->second.width * scale),
                             static_cast<int>(found->second.height * scale));
            }
            slots.emplace_back(QPoint(x, 0), size);
            x += size.width() + spacing;
        }
        return slots;
    }

    std::vector<ImageView*> views_;
    std::unordered_map<platform::Uuid, Size> sizes_;
};

MessageView::MessageView(std::shared_ptr<MessageViewModel> model, QWidget* parent, bool measuresOnly)
    : QWidget(parent), model_(std::move(model)), measuresOnly_(measuresOnly) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    auto changed = [this, alive = std::weak_ptr<bool>(alive_)](const auto&) {
        if (alive.lock()) scheduleSync();
    };
    model_->render.sinkChanges(changed).store(subscriptions_);
    model_->content.sinkChanges(changed).store(subscriptions_);
    model_->imageSizes.sinkChanges(changed).store(subscriptions_);
    model_->message->status().sinkChanges(changed).store(subscriptions_);
    // The measuring keeps no answer's blocks alive: it measures them again
    // when they come back.
    if (!measuresOnly_) {
        showsModel_ = true;
        model_->viewAppeared();
    }
    sync();
}

MessageView::~MessageView() { stopShowingModel(); }

void MessageView::stopShowingModel() {
    if (!std::exchange(showsModel_, false)) return;
    model_->viewGone();
}

void MessageView::scheduleSync() {
    stale_ = true;
    if (syncScheduled_) return;
    syncScheduled_ = true;
    // Published values are delivered before the model holds them: read them
    // on the next turn.
    platform::MainQueue::async([this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.lock()) return;
        syncScheduled_ = false;
        // A sync meanwhile may have read values not yet held.
        stale_ = true;
        sync();
    });
}

void MessageView::sync() {
    // The list asks at every layout: nothing changed since, nothing to do.
    if (!stale_) return;
    stale_ = false;
    if (!model_->render.get()) {
        if (content_) {
            delete content_;
            content_ = nullptr;
            body_ = nullptr;
            images_ = nullptr;
            interruption_ = nullptr;
            shownContent_.reset();
            updateGeometry();
        }
        return;
    }
    if (!content_) build();
    if (auto content = model_->content.get(); content && content != shownContent_) {
        shownContent_ = content;
        body_->setConverted(std::move(content));
    } else if (!content && shownContent_) {
        // Let go of while out of view: the measuring holds none of it either.
        shownContent_.reset();
        body_->setConverted(MarkdownViewParser::convert(md::Document()));
    }
    if (images_) images_->setSizes(model_->imageSizes.get());
    if (interruption_) {
        const auto& message = *model_->message;
        const auto& reason = message.interruption();
        const bool interrupted = message.status().get() == Message::Status::error && reason;
        // The reason may be a server's message.
        if (interrupted) {
            interruption_->setText(
                QString::fromStdString(Message::kInterruptedPrefix + LinkPolicy::showingBidiControls(*reason)));
        }
        interruption_->setVisible(interrupted);
    }
    // Widgets made since the last update: beside the body, and in the
    // body's blocks that changed (a streamed answer changes its last).
    for (auto* child : content_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        showIfAdded(*child);
        if (child != body_->parentWidget()) showAddedWidgets(*child);
    }
    showIfAdded(*body_);
    // A changed block is laid out now, its own widgets first, so the height
    // read right after counts the text it just received.
    for (auto* changed : body_->takeChangedViews()) {
        showIfAdded(*changed);
        showAddedWidgets(*changed);
        const auto inside = changed->findChildren<QWidget*>();
        for (auto widget = inside.rbegin(); widget != inside.rend(); ++widget) {
            if ((*widget)->layout()) (*widget)->layout()->activate();
        }
        for (QWidget* widget = changed; widget && widget != body_; widget = widget->parentWidget()) {
            if (widget->layout()) widget->layout()->activate();
        }
    }
    body_->updateGeometry();
    if (auto* bubble = body_->parentWidget(); bubble->layout()) bubble->layout()->activate();
    content_->layout()->invalidate();
    content_->layout()->activate();
    updateGeometry();
}

void MessageView::build() {
    const auto& message = *model_->message;
    content_ = new QWidget(this);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(3, 0, 3, 0);
    column->setSpacing(4);

    // Sender, moved down by 2 within its padding.
    auto* header = new QWidget(content_);
    header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(7, 4 + 2, 7, 4 - 2);
    headerRow->setSpacing(0);
    QFont headerFont = font();
    headerFont.setPixelSize(kHeaderFontSize);
    headerFont.setWeight(QFont::Normal);
    auto* sender = new QLabel(header);
    sender->setTextFormat(Qt::PlainText);
    sender->setFont(headerFont);
    platform::ui::setColorRule(sender, QPalette::WindowText,
                               colorRule(message.isFromUser ? ViewColor::userName : ViewColor::assistantName));
    sender->setText(QString::fromStdString(message.isFromUser ? "You " : ChatProvider::current().assistantName()));
    headerRow->addWidget(sender);
    if (message.isFromUser) {
        auto* hammer = new QLabel(header);
        platform::ui::onRestyle(hammer, [hammer] {
            hammer->setPixmap(platform::ui::symbolPixmap("hammer", QSize(kHeaderFontSize, kHeaderFontSize),
                                                          viewColor(ViewColor::userName),
                                                          hammer->devicePixelRatioF()));
        });
        headerRow->addWidget(hammer);
    }
    headerRow->addStretch();
    column->addWidget(header);

    if (const auto images = message.images.get(); !images.empty()) {
        images_ = new AttachedImagesRow(images, content_);
        column->addWidget(images_);
    }

    auto* bubble = new Bubble(content_);
    auto* bubbleLayout = new QVBoxLayout(bubble);
    bubbleLayout->setContentsMargins(10, 6, 10, 6);
    body_ = new CustomMarkdownView(bubble);
    if (measuresOnly_) body_->setMeasuresOnly();
    body_->setBuildsInSlices(true, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.lock()) return;
        scheduleSync();
        if (grew_) grew_();
    });
    MarkdownEnvironment environment;
    Font bodyFont;
    bodyFont.pixelSize = kBodyFontSize;
    environment.font = bodyFont;
    body_->setEnvironment(environment);
    bubbleLayout->addWidget(body_);
    column->addWidget(bubble);

    if (!message.isFromUser) {
        interruption_ = new QLabel(content_);
        interruption_->setTextFormat(Qt::PlainText);
        interruption_->setWordWrap(true);
        interruption_->setContentsMargins(7, 0, 7, 0);
        interruption_->setFont(headerFont);
        platform::ui::setColorRule(interruption_, QPalette::WindowText, colorRule(ViewColor::interruptionText));
        interruption_->hide();
        column->addWidget(interruption_);
    }
    content_->setGeometry(rect());
    content_->show();
}

bool MessageView::dropContent(std::chrono::steady_clock::time_point deadline) {
    subscriptions_.cancelAll();
    stopShowingModel();
    // A sync or a growth still to come does nothing.
    alive_ = std::make_shared<bool>(true);
    grew_ = nullptr;
    if (!body_) return true;
    body_->stopBuilding();
    return body_->dropBlocks(deadline);
}

void MessageView::showBlocksNear(int top, int bottom) {
    if (!body_) return;
    const int offset = body_->mapTo(this, QPoint()).y();
    body_->showChunksNear(top - offset, bottom - offset);
}

bool MessageView::isComplete() const { return content_ && body_->isComplete(); }

int MessageView::heightForWidth(int width) const {
    readWidth_ = width;
    if (!content_) return readHeight_ = 0;
    // Without text the body has nothing whose height follows the width.
    const auto* layout = content_->layout();
    return readHeight_ = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                     : layout->totalSizeHint().height();
}

bool MessageView::event(QEvent* event) {
    // A block whose size changed tells its parents through layout requests,
    // one level per turn, and the last one reaches this view: the list,
    // which places the rows itself, is told when the height it read is no
    // longer the view's.
    if (event->type() == QEvent::LayoutRequest && content_ && grew_ && readWidth_ >= 0) {
        const int before = readHeight_;
        if (heightForWidth(readWidth_) != before) grew_();
    }
    return QWidget::event(event);
}

QSize MessageView::sizeHint() const { return {width(), heightForWidth(width())}; }

void MessageView::resizeEvent(QResizeEvent*) {
    if (content_) content_->setGeometry(rect());
}

}  // namespace quillo
