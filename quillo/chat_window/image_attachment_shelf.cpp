#include "quillo/chat_window/image_attachment_shelf.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include "platform/core/main_queue.hpp"
#include "platform/ui/symbols.hpp"
#include "quillo/shell/view_colors.hpp"
#include "quillo/chat_window/message_composer_view_model.hpp"

namespace quillo {

namespace {

constexpr int kPictureSize = 50;
constexpr QPoint kPictureInset{4, 5};

// A 14-point circle of the dark grey with a white cross and a faint rim.
class RemoveButton : public QAbstractButton {
public:
    explicit RemoveButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(14, 14);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = qtColor(Config::Constants::gray900());
        fill.setAlphaF(0.8);
        QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setBrush(fill);
        QLinearGradient rim(circle.topLeft(), circle.bottomLeft());
        rim.setColorAt(0, QColor(255, 255, 255, 102));
        rim.setColorAt(1, QColor(255, 255, 255, 26));
        painter.setPen(QPen(QBrush(rim), 1));
        painter.drawEllipse(circle);
        painter.drawPixmap(4, 4, platform::ui::symbolPixmap("xmark", {6, 6}, Qt::white, devicePixelRatioF()));
    }
};

}  // namespace

QAbstractButton* makeRemoveButton(QWidget* parent) { return new RemoveButton(parent); }

std::shared_ptr<ImageAttachmentShelfViewModel> ImageAttachmentShelfViewModel::make(
    std::shared_ptr<MessageComposerViewModel> composer) {
    std::shared_ptr<ImageAttachmentShelfViewModel> model(new ImageAttachmentShelfViewModel(std::move(composer)));
    std::weak_ptr<ImageAttachmentShelfViewModel> weak = model;
    model->composerViewModel->imageAttachments
        .sink([weak](const std::vector<std::filesystem::path>& list) {
            if (auto self = weak.lock()) self->mirror(list);
        })
        .store(model->subscriptions_);
    return model;
}

ImageAttachmentShelfViewModel::ImageAttachmentShelfViewModel(std::shared_ptr<MessageComposerViewModel> composer)
    : composerViewModel(std::move(composer)) {}

ImageAttachmentShelfViewModel::~ImageAttachmentShelfViewModel() { subscriptions_.cancelAll(); }

void ImageAttachmentShelfViewModel::mirror(const std::vector<std::filesystem::path>& list) {
    auto settledNow = settled.get();
    bool changed = std::erase_if(settledNow, [&](const auto& url) {
        return std::find(list.begin(), list.end(), url) == list.end();
    }) > 0;
    for (auto it = generation_.begin(); it != generation_.end();) {
        it = std::find(list.begin(), list.end(), it->first) == list.end() ? generation_.erase(it) : std::next(it);
    }
    images.set(list);
    if (changed) settled.set(settledNow);
}

void ImageAttachmentShelfViewModel::thumbnailAppeared(const std::filesystem::path& url) {
    int generation = ++generation_[url];
    std::weak_ptr<ImageAttachmentShelfViewModel> weak = weak_from_this();
    platform::MainQueue::asyncAfter(settleDelay, [weak, url, generation] {
        auto self = weak.lock();
        if (!self) return;
        auto found = self->generation_.find(url);
        if (found == self->generation_.end() || found->second != generation) return;
        auto now = self->settled.get();
        if (now.insert(url).second) self->settled.set(now);
    });
}

void ImageAttachmentShelfViewModel::remove(const std::filesystem::path& url) {
    composerViewModel->removeImageAttachment(url);
}

ShelfImageView::ShelfImageView(std::filesystem::path url, std::function<void()> action, QWidget* parent)
    : QWidget(parent), url_(std::move(url)) {
    // Read each time the thumbnail is made: these are our own screenshots.
    image_.load(QString::fromStdString(url_.string()));
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_Hover);
    removeButton_ = makeRemoveButton(this);
    removeButton_->setAccessibleName(tr("Remove Image"));
    removeButton_->move(0, 0);
    removeButton_->hide();
    QObject::connect(removeButton_, &QAbstractButton::clicked, this, [action] { action(); });

    if (isLoaded()) {
        // Pops up from nothing, then settles into the row; drawing only.
        scale_ = 0;
        entrance_ = new QVariantAnimation(this);
        entrance_->setDuration(1300);
        entrance_->setKeyValueAt(0, 0.0);
        entrance_->setKeyValueAt(0.35, 1.0);
        entrance_->setKeyValueAt(0.75, 1.0);
        entrance_->setEndValue(0.0);
        QObject::connect(entrance_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            double t = value.toDouble();
            bool rising = entrance_->currentTime() < entrance_->duration() * 0.35;
            scale_ = rising ? 1.5 * t : 1.0 + 0.5 * t;
            offset_ = QPointF(25 * t, -100 * t);
            update();
        });
        QObject::connect(entrance_, &QVariantAnimation::finished, this, [this] {
            scale_ = 1;
            offset_ = {};
            update();
        });
        entrance_->start();
    }
}

void ShelfImageView::setShowRemoveButton(bool show) {
    showRemoveButton_ = show;
    updateRemoveButton();
}

void ShelfImageView::updateRemoveButton() {
    removeButton_->setVisible(isHovering_ && showRemoveButton_ && isLoaded());
    removeButton_->raise();
}

void ShelfImageView::enterEvent(QEvent*) {
    isHovering_ = true;
    updateRemoveButton();
}

void ShelfImageView::leaveEvent(QEvent*) {
    isHovering_ = false;
    updateRemoveButton();
}

void ShelfImageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRectF frame(kPictureInset, QSizeF(kPictureSize, kPictureSize));
    if (!isLoaded()) {
        painter.fillRect(frame, Qt::red);
        return;
    }
    painter.translate(frame.center() + offset_);
    painter.scale(scale_, scale_);
    painter.translate(-frame.center());
    QPainterPath clip;
    clip.addRoundedRect(frame, 10, 10);
    painter.setClipPath(clip);
    painter.fillRect(frame, QColor(38, 38, 34));
    QSizeF fitted = QSizeF(image_.size()).scaled(frame.size(), Qt::KeepAspectRatio);
    QRectF target(frame.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted);
    painter.drawImage(target, image_);
    painter.setClipping(false);
    QColor rim = Qt::gray;
    rim.setAlphaF(0.8);
    painter.setPen(QPen(rim, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(clip);
}

ImageAttachmentShelf::ImageAttachmentShelf(std::shared_ptr<ImageAttachmentShelfViewModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(8);
    row_->addStretch(1);
    model_->images.sink([this](const auto& images) { rebuild(images); }).store(subscriptions_);
    model_->settled
        .sink([this](const std::set<std::filesystem::path>& settled) {
            for (auto& [url, view] : views_) {
                if (view) view->setShowRemoveButton(settled.count(url) > 0);
            }
        })
        .store(subscriptions_);
}

ImageAttachmentShelf::~ImageAttachmentShelf() { subscriptions_.cancelAll(); }

std::vector<ShelfImageView*> ImageAttachmentShelf::thumbnails() const {
    std::vector<ShelfImageView*> result;
    for (int i = 0; i < row_->count(); ++i) {
        if (auto* view = dynamic_cast<ShelfImageView*>(row_->itemAt(i)->widget())) result.push_back(view);
    }
    return result;
}

void ImageAttachmentShelf::rebuild(const std::vector<std::filesystem::path>& images) {
    // A thumbnail keeps its state while its entry stays in the list.
    for (auto it = views_.begin(); it != views_.end();) {
        if (std::find(images.begin(), images.end(), it->first) == images.end()) {
            if (it->second) {
                row_->removeWidget(it->second);
                it->second->hide();
                it->second->deleteLater();
            }
            it = views_.erase(it);
        } else {
            ++it;
        }
    }
    int index = 0;
    for (const auto& url : images) {
        auto& view = views_[url];
        if (!view) {
            std::weak_ptr<ImageAttachmentShelfViewModel> weak = model_;
            view = new ShelfImageView(url, [weak, url] {
                if (auto model = weak.lock()) model->remove(url);
            }, this);
            if (view->isLoaded()) model_->thumbnailAppeared(url);
        }
        row_->removeWidget(view);
        row_->insertWidget(index++, view);
    }
}

}  // namespace quillo
