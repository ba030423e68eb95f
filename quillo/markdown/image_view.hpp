#pragma once
// An image attached to a chat message: read from the chat store and decoded
// off the main thread, kept decoded per image id so that a view coming back
// on screen shows it at once. Until it is there (or when its bytes are
// missing or not a picture) a grey "photo" symbol stands in; the container
// gives the picture its size.
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillo/chat_store/thread.hpp"

namespace quillo {

class AttachedImageCache {
public:
    // The stored bytes of an image (waits for the read; any thread).
    using Reader = std::function<std::optional<std::string>(const LLMImage& image)>;
    // The picture, or nullptr when it could not be had.
    using Completion = std::function<void(std::shared_ptr<const QImage>)>;

    static AttachedImageCache& shared();
    explicit AttachedImageCache(Reader reader = {}, size_t entries = 32);
    ~AttachedImageCache();
    AttachedImageCache(const AttachedImageCache&) = delete;
    AttachedImageCache& operator=(const AttachedImageCache&) = delete;

    std::shared_ptr<const QImage> cached(const platform::Uuid& id);

    // Main thread. A cached picture comes at once; otherwise one read and
    // decode per id is in flight, and `done` runs on the main queue unless
    // `context` is gone. Failures are not kept: a later load tries again.
    void load(const LLMImage& image, QObject* context, Completion done);

    size_t readsStarted() const { return readsStarted_; }

private:
    struct Waiter {
        QPointer<QObject> context;
        Completion done;
    };
    void finish(const platform::Uuid& id, std::shared_ptr<const QImage> image);

    Reader reader_;
    size_t entries_;
    std::list<std::pair<platform::Uuid, std::shared_ptr<const QImage>>> cache_;  // most recent first
    std::map<platform::Uuid, std::vector<Waiter>> inFlight_;
    size_t readsStarted_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class ImageView : public QWidget {
    Q_OBJECT
public:
    explicit ImageView(LLMImage image, QWidget* parent = nullptr, AttachedImageCache* cache = nullptr);

    bool hasPicture() const { return picture_ != nullptr; }
    const LLMImage& image() const { return image_; }
    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    LLMImage image_;
    AttachedImageCache* cache_;
    std::shared_ptr<const QImage> picture_;
};

}  // namespace quillo
