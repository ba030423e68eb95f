#include "quillo/markdown/image_loader.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/core/main_queue.hpp"

using quillo::ImageLoader;

namespace {

std::string png(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

bool pumpUntil(const std::function<bool()>& done) {
    platform::MainQueue::adoptCurrentThread();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        platform::MainQueue::runReady();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace

TEST(ImageLoader, decodesOnlyWithinTheByteAndPixelCaps) {
    ImageLoader::Limits limits;
    limits.maxPixels = 400;
    EXPECT_NE(ImageLoader::decode(png(20, 20), limits), nullptr);
    EXPECT_EQ(ImageLoader::decode(png(21, 20), limits), nullptr);
    EXPECT_EQ(ImageLoader::decode("not an image", limits), nullptr);
    limits.maxBytes = 10;
    EXPECT_EQ(ImageLoader::decode(png(2, 2), limits), nullptr);
}

TEST(ImageLoader, oneFetchPerAddressServesEveryWaiterAndTheCacheAfterwards) {
    auto fetches = std::make_shared<std::atomic<int>>(0);
    auto release = std::make_shared<std::atomic<bool>>(false);
    ImageLoader loader(
        [fetches, release](const std::string&, const ImageLoader::Limits&) {
            ++*fetches;
            while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return png(8, 4);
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
    ASSERT_TRUE(pumpUntil([&] { return delivered == 2; }));
    loader.load("https://img.example/a.png", &context, count);
    ASSERT_TRUE(pumpUntil([&] { return delivered == 3; }));
    EXPECT_EQ(*fetches, 1);

    // A refused address fails without a fetch, and a gone context hears nothing.
    bool refused = false;
    loader.load("http://img.example/plain.png", &context, [&](auto image) { refused = image == nullptr; });
    auto gone = std::make_unique<QObject>();
    bool heard = false;
    loader.load("https://img.example/a.png", gone.get(), [&](auto) { heard = true; });
    gone.reset();
    ASSERT_TRUE(pumpUntil([&] { return refused; }));
    platform::MainQueue::runReady();
    EXPECT_FALSE(heard);
    EXPECT_EQ(*fetches, 1);
}

TEST(ImageLoader, theCacheStaysWithinItsEntryBound) {
    ImageLoader::Limits limits;
    limits.cacheEntries = 2;
    auto fetches = std::make_shared<std::atomic<int>>(0);
    ImageLoader loader([fetches](const std::string&, const ImageLoader::Limits&) { ++*fetches; return png(2, 2); },
                       limits);
    QObject context;
    int delivered = 0;
    int expected = 0;
    for (const char* url : {"https://a.example/1.png", "https://a.example/2.png", "https://a.example/3.png"}) {
        loader.load(url, &context, [&](auto) { ++delivered; });
        ++expected;
        ASSERT_TRUE(pumpUntil([&] { return delivered == expected; }));
    }
    EXPECT_EQ(*fetches, 3);
    EXPECT_FALSE(loader.cached("https://a.example/1.png").has_value());
    EXPECT_TRUE(loader.cached("https://a.example/3.png").has_value());
}
