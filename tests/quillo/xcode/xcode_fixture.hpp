#pragma once
// A simulated Xcode, the event bus and the tracker under the manual clock,
// with every event of the bus and the tracker recorded in one journal.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/core/logger.hpp"
#include "platform/core/manual_time.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/event_publisher.hpp"
#include "quillo/xcode/running_xcode_app.hpp"
#include "tests/fakes/xcode/simulated_xcode.hpp"

namespace quillo::testing {

// Registers an instance the test owns; the registry only points at it.
template <class T>
void registerBorrowed(T& instance) {
    DependencyInjector::registerService<T>(std::shared_ptr<T>(&instance, [](T*) {}));
}

class XcodeFixture : public ::testing::Test {
protected:
    using Part = fakes::SimulatedXcode::Part;

    XcodeFixture() {
        registerBorrowed(bus);
        auto record = [this](std::string name) { return [this, name] { journal.push_back(name); }; };
        bus.xcodeDetected.sink(record("xcodeDetected")).store(subscriptions);
        bus.xcodeDidStart.sink(record("xcodeDidStart")).store(subscriptions);
        bus.xcodeDidTerminate.sink(record("xcodeDidTerminate")).store(subscriptions);
        bus.xcodeDidBecomeActive.sink(record("xcodeDidBecomeActive")).store(subscriptions);
        bus.xcodeDidBecomeInactive.sink(record("xcodeDidBecomeInactive")).store(subscriptions);
        bus.xcodeActiveFileDidChange.sink([this](const std::filesystem::path& p) {
            journal.push_back("xcodeActiveFileDidChange " + p.string());
        }).store(subscriptions);
    }

    ~XcodeFixture() override {
        subscriptions.cancelAll();
        xcode.terminate();
        time.settle();
    }

    void makeTracker() {
        tracker = std::make_unique<RunningXcodeApp>();
        registerBorrowed(*tracker);
        tracker->updatedEditor.sink([this] { journal.push_back("updatedEditor"); }).store(subscriptions);
        tracker->axNotification.sink([this](const std::string& n) { journal.push_back(n); }).store(subscriptions);
    }

    // Xcode running and active with one file open, the caret at `caret`.
    void startXcodeWithFile(const std::string& path, const std::string& text, int64_t caret) {
        xcode.launch();
        xcode.installExtension(true);
        xcode.activate();
        xcode.openFile(path, text);
        xcode.select(caret);
        time.settle();
    }

    std::vector<std::string> takeJournal() { return std::exchange(journal, {}); }

    platform::ManualTime time;
    platform::LogCapture logs;
    platform::PrintCapture prints;
    EventPublisher bus;
    fakes::SimulatedXcode xcode;
    std::unique_ptr<RunningXcodeApp> tracker;
    platform::CancellableSet subscriptions;
    std::vector<std::string> journal;
};

}  // namespace quillo::testing
