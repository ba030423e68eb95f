#pragma once
// For benchmarks that drive real widgets under Qt's offscreen platform: an
// application that times what the main thread handles, and a wait that keeps
// Qt's loop turning.
#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <algorithm>
#include <ctime>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <vector>

#include "tests/support/scratch.hpp"

namespace bench_support {

// Qt offscreen unless the caller chose, and the settings and data in a
// throw-away folder for as long as this lives.
class OffscreenBenchFolders {
public:
    OffscreenBenchFolders() {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
    }

private:
    testing_support::TempDir folder_;
};

// Times every event the main thread handles at the top level (a main-queue
// block, a window's repaint, a resize) and shows every event, nested ones
// included, to an observer.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        if (onEvent) onEvent(receiver, event);
        if (depth_++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --depth_;
            return handled;
        }
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = threadCpuMs();
        const bool handled = QApplication::notify(receiver, event);
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        --depth_;
        if (recording) {
            blocks.push_back(ms);
            cpuBlocks.push_back(threadCpuMs() - cpuStart);
        }
        if (afterBlock) afterBlock(ms);
        return handled;
    }

    // Durations in milliseconds, while recording.
    std::vector<double> blocks;
    // The same blocks' time on a core: on a loaded machine a block's
    // duration also holds the time the thread waited for one.
    std::vector<double> cpuBlocks;
    bool recording = false;
    std::function<void(QObject*, QEvent*)> onEvent;
    std::function<void(double ms)> afterBlock;

    // The main thread's time on a core so far.
    static double threadCpuMs() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
    }

private:
    int depth_ = 0;
};

// The value below which the share p (0 to 1) of the values lies.
inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// Turns Qt's loop until the condition holds; false after the bound.
inline bool runUntil(const std::function<bool()>& condition,
                     std::chrono::seconds bound = std::chrono::seconds(60)) {
    const auto giveUp = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Turns Qt's loop for a span: what the program does in that time is timed.
inline void runFor(std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace bench_support
