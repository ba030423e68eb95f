#include "quillo/markdown/image_loader.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QImageReader>
#include <algorithm>

#include "platform/core/main_queue.hpp"
#include "platform/core/task.hpp"
#include "quillo/markdown/image_fetch.hpp"
#include "quillo/markdown/link_policy.hpp"

namespace quillo {

namespace {

std::string fetchOverNetwork(const std::string& url, const ImageLoader::Limits& limits) {
    ImageFetchRules rules;
    rules.mayLoad = LinkPolicy::mayLoadImage;
    rules.maxBytes = limits.maxBytes;
    rules.deadline = limits.deadline;
    rules.window = limits.rateWindow;
    rules.minimumBytes = limits.minimumBytes;
    return fetchImage(url, rules);
}

// The raster format the bytes open with, by their signature; nothing for
// anything else. Vector formats (SVG) are refused: they can name other
// files and addresses to draw.
const char* rasterFormatOf(const std::string& bytes) {
    auto startsWith = [&](std::string_view signature, size_t at = 0) {
        return bytes.size() >= at + signature.size() && std::string_view(bytes).substr(at, signature.size()) == signature;
    };
    if (startsWith("\x89PNG\r\n\x1a\n")) return "png";
    if (startsWith("\xff\xd8\xff")) return "jpeg";
    if (startsWith("GIF87a") || startsWith("GIF89a")) return "gif";
    if (startsWith("RIFF") && startsWith("WEBP", 8)) return "webp";
    return nullptr;
}

uint64_t bytesOf(const std::shared_ptr<const QImage>& image) {
    return image ? uint64_t(image->sizeInBytes()) : 0;
}

}  // namespace

ImageLoader& ImageLoader::shared() {
    static ImageLoader* instance = [] {
        auto* loader = new ImageLoader();  // lives until the process ends
        // Before the application object goes, no worker may still decode.
        qAddPostRoutine([] { shared().cancelAndWait(); });
        return loader;
    }();
    return *instance;
}

ImageLoader::ImageLoader() : ImageLoader(fetchOverNetwork, Limits()) {}

ImageLoader::ImageLoader(Fetcher fetcher, Limits limits) : fetcher_(std::move(fetcher)), limits_(limits) {}

ImageLoader::~ImageLoader() {
    *alive_ = false;
    cancelAndWait();
}

void ImageLoader::cancelAndWait() {
    waiting_.clear();
    for (const auto& worker : workers_) worker.cancel();
    for (const auto& worker : workers_) worker.wait();
    workers_.clear();
}

std::optional<std::shared_ptr<const QImage>> ImageLoader::cached(const std::string& url) {
    for (auto it = cache_.begin(); it != cache_.end(); ++it) {
        if (it->first != url) continue;
        cache_.splice(cache_.begin(), cache_, it);
        return cache_.front().second;
    }
    return std::nullopt;
}

std::shared_ptr<const QImage> ImageLoader::decode(const std::string& bytes, const Limits& limits) {
    if (bytes.size() > limits.maxBytes) return nullptr;
    const char* format = rasterFormatOf(bytes);
    if (format == nullptr) return nullptr;
    QByteArray data = QByteArray::fromRawData(bytes.data(), int(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format);
    // That format's reader only, whatever the bytes go on to claim.
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    reader.setAutoTransform(true);
    // The size from the header, before any pixel is decoded.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || int64_t(size.width()) * size.height() > limits.maxPixels) return nullptr;
    QImage image;
    if (!reader.read(&image) || image.isNull()) return nullptr;
    return std::make_shared<const QImage>(std::move(image));
}

void ImageLoader::load(const std::string& url, QObject* context, Completion done) {
    if (auto known = cached(url)) {
        platform::MainQueue::async([guard = QPointer<QObject>(context), done, image = *known] {
            if (guard) done(image);
        });
        return;
    }
    if (!LinkPolicy::mayLoadImage(url)) {
        platform::MainQueue::async([guard = QPointer<QObject>(context), done] {
            if (guard) done(nullptr);
        });
        return;
    }
    asked_.insert(url);
    auto& waiters = inFlight_[url];
    waiters.push_back(Waiter{QPointer<QObject>(context), std::move(done)});
    if (waiters.size() > 1) return;  // one fetch per address
    if (running_ < limits_.fetchesAtOnce) {
        start(url);
    } else {
        waiting_.push_back(url);
    }
}

void ImageLoader::start(const std::string& url) {
    ++running_;
    ++fetchesStarted_;
    std::erase_if(workers_, [](const auto& worker) { return worker.isFinished(); });
    workers_.push_back(platform::Task<void>::run([this, alive = alive_, url, fetcher = fetcher_, limits = limits_] {
        std::shared_ptr<const QImage> image;
        try {
            image = decode(fetcher(url, limits), limits);
        } catch (...) {
            image = nullptr;
        }
        platform::MainQueue::async([this, alive, url, image] {
            if (*alive) finish(url, image);
        });
    }));
}

void ImageLoader::startWaiting() {
    while (running_ < limits_.fetchesAtOnce && !waiting_.empty()) {
        const std::string url = std::move(waiting_.front());
        waiting_.pop_front();
        auto found = inFlight_.find(url);
        if (found == inFlight_.end()) continue;
        const bool wanted = std::any_of(found->second.begin(), found->second.end(),
                                        [](const Waiter& waiter) { return !waiter.context.isNull(); });
        if (wanted) {
            start(url);
        } else {
            inFlight_.erase(found);
        }
    }
}

void ImageLoader::finish(const std::string& url, std::shared_ptr<const QImage> image) {
    --running_;
    // A failure is not kept, and the image waits for the user to ask again.
    if (image) {
        store(url, image);
    } else {
        asked_.erase(url);
    }
    auto node = inFlight_.extract(url);
    startWaiting();
    if (node.empty()) return;
    for (Waiter& waiter : node.mapped()) {
        if (waiter.context) waiter.done(image);
    }
}

void ImageLoader::store(const std::string& url, std::shared_ptr<const QImage> image) {
    cacheBytes_ += bytesOf(image);
    cache_.emplace_front(url, std::move(image));
    while (!cache_.empty() && (cache_.size() > limits_.cacheEntries || cacheBytes_ > limits_.cacheBytes)) {
        cacheBytes_ -= bytesOf(cache_.back().second);
        cache_.pop_back();
    }
}

}  // namespace quillo
