#pragma once
// Helpers of the tests that load images: PNG bytes made in memory, and a
// wait that runs the main queue (where loaded images arrive) with a bound.
#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "platform/core/main_queue.hpp"

namespace testing_support {

inline std::string pngBytes(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Runs the main queue and Qt's events until `done`, for at most 5 s.
inline bool pumpUntil(const std::function<bool()>& done) {
    platform::MainQueue::adoptCurrentThread();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        platform::MainQueue::runReady();
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace testing_support
