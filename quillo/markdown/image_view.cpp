#include "quillo/markdown/image_view.hpp"

#include <QPainter>

#include "platform/core/main_queue.hpp"
#include "platform/core/task.hpp"
#include "platform/ui/symbols.hpp"
#include "quillo/markdown/image_loader.hpp"

namespace quillo {

AttachedImageCache& AttachedImageCache::shared() {
    static auto* cache = new AttachedImageCache();  // lives as long as the process
    return *cache;
}

AttachedImageCache::AttachedImageCache(Reader reader, size_t entries)
    : reader_(reader ? std::move(reader) : [](const LLMImage& image) { return image.blob(); }), entries_(entries) {}

AttachedImageCache::~AttachedImageCache() { *alive_ = false; }

std::shared_ptr<const QImage> AttachedImageCache::cached(const platform::Uuid& id) {
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        if (it->first == id) {
            cache_.splice(cache_.begin(), cache_, it);
            return cache_.front().second;
        }
    }
    return nullptr;
}

void AttachedImageCache::load(const LLMImage& image, QObject* context, Completion done) {
    if (auto picture = cached(image.id)) {
        done(std::move(picture));
        return;
    }
    auto& waiters = inFlight_[image.id];
    waiters.push_back({context, std::move(done)});
    if (waiters.size() > 1) return;
    ++readsStarted_;
    platform::Task<>::run([this, alive = alive_, image, reader = reader_] {
        std::shared_ptr<const QImage> picture;
        if (auto bytes = reader(image)) picture = ImageLoader::decode(*bytes, ImageLoader::Limits{});
        platform::MainQueue::async([this, alive, id = image.id, picture] {
            if (*alive) finish(id, picture);
        });
    });
}

void AttachedImageCache::finish(const platform::Uuid& id, std::shared_ptr<const QImage> image) {
    if (image) {
        cache_.emplace_front(id, image);
        if (cache_.size() > entries_) cache_.pop_back();
    }
    auto waiters = std::move(inFlight_[id]);
    inFlight_.erase(id);
    for (auto& waiter : waiters) {
        if (waiter.context) waiter.done(image);
    }
}

ImageView::ImageView(LLMImage image, QWidget* parent, AttachedImageCache* cache)
    : QWidget(parent), image_(std::move(image)), cache_(cache ? cache : &AttachedImageCache::shared()) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QSize ImageView::sizeHint() const { return picture_ ? picture_->size() : QSize(24, 24); }

void ImageView::showEvent(QShowEvent*) {
    cache_->load(image_, this, [this](std::shared_ptr<const QImage> picture) {
        if (!picture) return;  // keep what is shown
        picture_ = std::move(picture);
        updateGeometry();
        update();
    });
}

void ImageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (picture_) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(rect(), *picture_);  // stretched to the size the container gives
        return;
    }
    int side = std::min({width(), height(), 24});
    QRect box((width() - side) / 2, (height() - side) / 2, side, side);
    painter.drawPixmap(box, platform::ui::symbolPixmap("photo", box.size(), Qt::gray, devicePixelRatioF()));
}

}  // namespace quillo
