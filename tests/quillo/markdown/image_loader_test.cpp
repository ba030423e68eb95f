#include "quillo/markdown/image_loader.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
