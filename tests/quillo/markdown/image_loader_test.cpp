#include "quillo/markdown/image_loader.hpp"

#include <gtest/gtest.h>

#include <QBuffer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/core/main_queue.hpp"
#include "tests/quillo/markdown/image_test_support.hpp"

using quillo::ImageLoader;

TEST(ImageLoader, decodesOnlyWithinTheByteAndPixelCaps) {
    ImageLoader::Limits limits;
    limits.maxPixels = 400;
    EXPECT_NE(ImageLoader::decode(testing_support::pngBytes(20, 20), limits), nullptr);
    EXPECT_EQ(ImageLoader::decode(testing_support::pngBytes(21, 20), limits), nullptr);
    EXPECT_EQ(ImageLoader::decode("not an image", limits), nullptr);
    limits.maxBytes = 10;
    EXPECT_EQ(ImageLoader::decode(testing_support::pngBytes(2, 2), limits), nullptr);
}

namespace {

std::string encoded(const char* format) {
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes.toStdString();
}

// Fetches that wait until the test lets them end; the state outlives the
// loader, since a fetch may still run when a test ends.
struct HeldFetches {
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::string> started;
        int released = 0;
        bool failing = false;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    ImageLoader::Fetcher fetcher() const {
        return [state = state](const std::string& url, const ImageLoader::Limits&) {
            std::unique_lock lock(state->mutex);
            state->started.push_back(url);
            state->changed.notify_all();
            const size_t mine = state->started.size();
            state->changed.wait(lock, [&] { return state->released >= int(mine); });
            if (state->failing) throw std::runtime_error("timed out");
            return testing_support::pngBytes(2, 2);
        };
    }
    size_t started() const {
        std::lock_guard lock(state->mutex);
        return state->started.size();
    }
    void release(int count = 1) {
        std::lock_guard lock(state->mutex);
        state->released += count;
        state->changed.notify_all();
    }
};

}  // namespace

TEST(ImageLoader, decodesRasterFormatsByTheirBytesAndRefusesVectorOnes) {
    const std::string svg =
        "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"8\" "
        "height=\"8\"><image xlink:href=\"file:///home/user/secret.png\" width=\"8\" height=\"8\"/></svg>";
    struct Case {
        const char* name;
        std::string bytes;
        bool decodes;
    };
    const Case cases[] = {
        {"png", testing_support::pngBytes(3, 3), true},
        {"jpeg", encoded("JPEG"), true},
        {"gif", encoded("GIF"), !encoded("GIF").empty()},
        {"svg", svg, false},
        {"svg with a prolog", "<?xml version=\"1.0\"?>\n" + svg, false},
        {"svg naming a bare path", "<svg xmlns=\"http://www.w3.org/2000/svg\"><image href=\"/etc/hostname\"/></svg>", false},
        {"svg behind blanks", "  \n" + svg, false},
        {"png bytes behind a lie", "GIF89a" + testing_support::pngBytes(3, 3), false},
        {"text", "not an image", false},
        {"nothing", "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ImageLoader::decode(c.bytes, ImageLoader::Limits()) != nullptr, c.decodes) << c.name;
    }
}

TEST(ImageLoader, fetchesAFewAtOnceAndQueuesTheRest) {
    HeldFetches fetches;
    ImageLoader::Limits limits;
    ImageLoader loader(fetches.fetcher(), limits);
    QObject context;
    int delivered = 0;
    const int total = int(limits.fetchesAtOnce) + 3;
    for (int i = 0; i < total; ++i)
        loader.load("https://img.example/" + std::to_string(i) + ".png", &context, [&](auto) { ++delivered; });
    ASSERT_TRUE(testing_support::pumpUntil([&] { return fetches.started() == limits.fetchesAtOnce; }));
    EXPECT_EQ(loader.fetchesStarted(), limits.fetchesAtOnce);
    EXPECT_EQ(loader.fetchesWaiting(), 3u);

    // Each fetch that ends lets one waiting fetch start, never more.
    fetches.release();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return delivered == 1; }));
    EXPECT_EQ(loader.fetchesStarted(), limits.fetchesAtOnce + 1);
    EXPECT_EQ(loader.fetchesWaiting(), 2u);

    // A waiting fetch nobody wants any more is dropped unstarted.
    auto gone = std::make_unique<QObject>();
    loader.load("https://img.example/unwanted.png", gone.get(), [](auto) {});
    gone.reset();
    fetches.release(total + 1);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return delivered == total; }));
    EXPECT_EQ(loader.fetchesStarted(), size_t(total));
    EXPECT_EQ(loader.fetchesWaiting(), 0u);
}

// An address asked for stays asked for in the run, so a view showing it
// again loads it; a failed fetch is not kept and its address waits to be
// asked for again.
TEST(ImageLoader, aFailedFetchIsNotKeptAndItsAddressWaitsToBeAskedAgain) {
    HeldFetches fetches;
    fetches.state->failing = true;
    ImageLoader loader(fetches.fetcher(), ImageLoader::Limits());
    QObject context;
    std::vector<bool> results;
    const std::string url = "https://img.example/slow.png";
    EXPECT_FALSE(loader.wasAsked(url));
    fetches.release(2);
    loader.load(url, &context, [&](auto image) { results.push_back(image != nullptr); });
    EXPECT_TRUE(loader.wasAsked(url));
    ASSERT_TRUE(testing_support::pumpUntil([&] { return results.size() == 1; }));
    EXPECT_FALSE(loader.cached(url).has_value());
    EXPECT_FALSE(loader.wasAsked(url));
    {
        std::lock_guard lock(fetches.state->mutex);
        fetches.state->failing = false;
    }
    loader.load(url, &context, [&](auto image) { results.push_back(image != nullptr); });
    ASSERT_TRUE(testing_support::pumpUntil([&] { return results.size() == 2; }));
    EXPECT_EQ(results, (std::vector<bool>{false, true}));
    EXPECT_EQ(fetches.started(), 2u);
    EXPECT_TRUE(loader.cached(url).has_value());
    EXPECT_TRUE(loader.wasAsked(url));
    EXPECT_FALSE(loader.wasAsked("https://img.example/other.png"));
}

TEST(ImageLoader, oneFetchPerAddressServesEveryWaiterAndTheCacheAfterwards) {
    auto fetches = std::make_shared<std::atomic<int>>(0);
    auto release = std::make_shared<std::atomic<bool>>(false);
    ImageLoader loader(
        [fetches, release](const std::string&, const ImageLoader::Limits&) {
            ++*fetches;
            while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return testing_support::pngBytes(8, 4);
        },
        ImageLoader::Limits());
    QObject context;
    int delivered = 0;
    auto count = [&](std::shared_ptr<const QImage> image) {
        EXPECT_NE(image, nullptr);
        ++delivered;
    };
    loader.load("https://img.example/a.png", &context, count);
    loader.load("https://img.example/a.png", &context, count);
    *release = true;
    ASSERT_TRUE(testing_support::pumpUntil([&] { return delivered == 2; }));
    loader.load("https://img.example/a.png", &context, count);
    ASSERT_TRUE(testing_support::pumpUntil([&] { return delivered == 3; }));
    EXPECT_EQ(*fetches, 1);

    // A refused address fails without a fetch, and a gone context hears nothing.
    bool refused = false;
    loader.load("http://img.example/plain.png", &context, [&](auto image) { refused = image == nullptr; });
    auto gone = std::make_unique<QObject>();
    bool heard = false;
    loader.load("https://img.example/a.png", gone.get(), [&](auto) { heard = true; });
    gone.reset();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return refused; }));
    platform::MainQueue::runReady();
    EXPECT_FALSE(heard);
    EXPECT_EQ(*fetches, 1);
}

TEST(ImageLoader, theCacheStaysWithinItsEntryBound) {
    ImageLoader::Limits limits;
    limits.cacheEntries = 2;
    auto fetches = std::make_shared<std::atomic<int>>(0);
    ImageLoader loader(
        [fetches](const std::string&, const ImageLoader::Limits&) {
            ++*fetches;
            return testing_support::pngBytes(2, 2);
        },
        limits);
    QObject context;
    int delivered = 0;
    int expected = 0;
    for (const char* url : {"https://a.example/1.png", "https://a.example/2.png", "https://a.example/3.png"}) {
        loader.load(url, &context, [&](auto) { ++delivered; });
        ++expected;
        ASSERT_TRUE(testing_support::pumpUntil([&] { return delivered == expected; }));
    }
    EXPECT_EQ(*fetches, 3);
    EXPECT_FALSE(loader.cached("https://a.example/1.png").has_value());
    EXPECT_TRUE(loader.cached("https://a.example/3.png").has_value());
}
