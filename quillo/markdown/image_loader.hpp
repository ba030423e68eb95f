#pragma once
// Images named in answers, loaded under strict rules: https only, no
// cookies or credentials, a byte cap, a pixel cap read from the header before
// decoding, a time-out, decoding off the main thread. One bounded cache per
// address and one fetch in flight per address, so a paragraph rebuilt at
// every streamed chunk never fetches again. Failures are remembered too.
#include <QImage>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/clock.hpp"
#include "platform/core/task.hpp"

namespace quillo {

class ImageLoader {
public:
    struct Limits {
        uint64_t maxBytes = 8 * 1024 * 1024;
        int64_t maxPixels = 4096 * 4096;
        platform::Duration timeout = platform::seconds(20);
        size_t cacheEntries = 64;
        uint64_t cacheBytes = 64 * 1024 * 1024;
    };
    // Fetches the bytes of an address (any thread); throws on failure.
    using Fetcher = std::function<std::string(const std::string& url, const Limits& limits)>;
    // nullptr when the image could not be had.
    using Completion = std::function<void(std::shared_ptr<const QImage>)>;

    static ImageLoader& shared();

    // Over the network with the default limits.
    ImageLoader();
    ImageLoader(Fetcher fetcher, Limits limits);
    ~ImageLoader();
    ImageLoader(const ImageLoader&) = delete;
    ImageLoader& operator=(const ImageLoader&) = delete;

    // What the cache knows: an image, a remembered failure (a null pointer),
    // or nothing yet.
    std::optional<std::shared_ptr<const QImage>> cached(const std::string& url);

    // Main thread. Calls `done` on the main queue once the image is there,
    // unless `context` is gone by then. An address the policy refuses fails
    // at once, without a fetch.
    void load(const std::string& url, QObject* context, Completion done);

    // Bytes to image under the limits, or nullptr (any thread).
    static std::shared_ptr<const QImage> decode(const std::string& bytes, const Limits& limits);

    size_t fetchesStarted() const { return fetchesStarted_; }

    // Cancels the fetches under way and waits for their workers, so none
    // decodes while the application goes away. The destructor does the same.
    void cancelAndWait();

private:
    struct Waiter {
        QPointer<QObject> context;
        Completion done;
    };
    void finish(const std::string& url, std::shared_ptr<const QImage> image);
    void store(const std::string& url, std::shared_ptr<const QImage> image);

    Fetcher fetcher_;
    Limits limits_;
    std::map<std::string, std::vector<Waiter>> inFlight_;
    std::list<std::pair<std::string, std::shared_ptr<const QImage>>> cache_;  // most recent first
    uint64_t cacheBytes_ = 0;
    size_t fetchesStarted_ = 0;
    std::vector<platform::Task<void>> workers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quillo
