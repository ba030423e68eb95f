#pragma once
// Images named in answers, loaded under strict rules: https only at every
// redirect, no cookies or credentials, a byte cap, raster formats only, a
// pixel cap read from the header before decoding, decoding off the main
// thread. A few fetches at once and a queue beyond; each has a deadline and
// ends when it receives too little for a while. One bounded cache per address
// and one fetch in flight per address, so a paragraph rebuilt at every
// streamed chunk never fetches again. An address is fetched only once the
// user asked for it (a press of "Load image"); that holds for the run, until
// a fetch of it fails: a failure is not tried again until asked again.
#include <QImage>
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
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
        // A fetch ends at its deadline, or once it receives under
        // minimumBytes in any rateWindow.
        platform::Duration deadline = platform::seconds(20);
        platform::Duration rateWindow = platform::seconds(5);
        uint64_t minimumBytes = 1024;
        size_t fetchesAtOnce = 4;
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

    // The image when the cache has it.
    std::optional<std::shared_ptr<const QImage>> cached(const std::string& url);

    // Whether the user asked for the address in this run and no fetch of it
    // has failed since: a view showing it again loads it without a press.
    bool wasAsked(const std::string& url) const { return asked_.contains(url); }

    // Main thread, when the user asked for the image or wasAsked(url). Calls
    // `done` on the main queue once the image is there (nullptr when it could
    // not be had), unless `context` is gone by then. An address the policy
    // refuses fails at once, without a fetch. Beyond
    // fetchesAtOnce the fetch waits its turn; it is dropped when every
    // context that asked for it is gone by then.
    void load(const std::string& url, QObject* context, Completion done);

    // Bytes of a raster image (PNG, JPEG, GIF, WebP, told by their first
    // bytes) to an image under the limits, or nullptr (any thread).
    static std::shared_ptr<const QImage> decode(const std::string& bytes, const Limits& limits);

    size_t fetchesStarted() const { return fetchesStarted_; }
    size_t fetchesWaiting() const { return waiting_.size(); }

    // Cancels the fetches under way and waits for their workers, so none
    // decodes while the application goes away. The destructor does the same.
    void cancelAndWait();

private:
    struct Waiter {
        QPointer<QObject> context;
        Completion done;
    };
    void start(const std::string& url);
    void startWaiting();
    void finish(const std::string& url, std::shared_ptr<const QImage> image);
    void store(const std::string& url, std::shared_ptr<const QImage> image);

    Fetcher fetcher_;
    Limits limits_;
    std::set<std::string> asked_;
    std::map<std::string, std::vector<Waiter>> inFlight_;  // fetching or waiting
    std::deque<std::string> waiting_;
    size_t running_ = 0;
    std::list<std::pair<std::string, std::shared_ptr<const QImage>>> cache_;  // most recent first
    uint64_t cacheBytes_ = 0;
    size_t fetchesStarted_ = 0;
    std::vector<platform::Task<void>> workers_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quillo
