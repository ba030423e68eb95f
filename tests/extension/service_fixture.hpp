#pragma once
// Tests of the extension against the service: the service's socket lives in
// a private folder of the test, the shared preferences in one of the test
// program, and the manual clock drives every wait of the extension's side.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include "platform/core/logger.hpp"
#include "platform/core/manual_time.hpp"
#include "shared/halvane_client.hpp"
#include "shared/halvane_transport.hpp"
#include "shared/preferences.hpp"
#include "tests/fakes/halvane_double/halvane_double.hpp"
#include "tests/support/scratch.hpp"

namespace testing_support {

// The preference stores are opened once per process, at the folder of the
// moment: the program keeps one for its whole life.
inline void useOneConfigHomePerProgram() {
    static TempDir dir;
    static ScopedEnv env("XDG_CONFIG_HOME", dir.path().string());
}

class ServiceFixture : public testing::Test {
protected:
    ServiceFixture() : runtime_("XDG_RUNTIME_DIR", (dir_ / "runtime").string()) {
        std::filesystem::create_directories(dir_ / "runtime");
        ::chmod((dir_ / "runtime").c_str(), 0700);
        useOneConfigHomePerProgram();
        // Each test starts as a first launch.
        quillo::Preferences::sharedDefaults().removeObject(quillo::Preferences::isExtensionInstalledKey);
    }
    ~ServiceFixture() override {
        time_.advance(platform::seconds(10));  // every wait of the extension ends
        // The client's connections end on threads of their own; let them
        // finish before the test process does.
        quillo::HalvaneClient::shared().disconnect();
        auto connections = [&](const char* message) {
            auto m = connectionLogs_.messages();
            return std::count(m.begin(), m.end(), message);
        };
        time_.runUntil([&] { return connections("XPC client v3 connecting to service=<private>") == connections(kInvalidated); });
        service_.reset();
        time_.settle();
    }

    void startService() { service_ = std::make_unique<quillo::fakes::HalvaneDouble>(quillo::halvaneSocketPath()); }

    // Caches the prediction in the service as the application does.
    void cache(const std::string& predictionData) {
        auto proxy = quillo::HalvaneClient::shared().getProxy();
        ASSERT_TRUE(proxy);
        const int before = service_->count("cachePredictionWithPredictionData:");
        proxy->cachePrediction(predictionData);
        ASSERT_TRUE(time_.runUntil([&] { return service_->count("cachePredictionWithPredictionData:") > before; }));
    }

    // Hands the service an acceptance as the application does before it
    // presses the editor's tool.
    void offer(const std::string& acceptanceData) {
        auto proxy = quillo::HalvaneClient::shared().getProxy();
        ASSERT_TRUE(proxy);
        std::atomic<bool> held{false};
        proxy->offerAcceptance(acceptanceData, [&](std::optional<platform::ErrorObject> error) {
            EXPECT_FALSE(error);
            held = true;
        });
        ASSERT_TRUE(time_.runUntil([&] { return held.load(); }));
    }

    int count(const std::string& message) {
        auto m = logs_.messages();
        return static_cast<int>(std::count(m.begin(), m.end(), message));
    }

    static constexpr const char* kInvalidated =
        "XPC connection invalidated. This is an invalidation handler that is called if the connection can not be "
        "formed or the connection has terminated and may not be re-established.";

    TempDir dir_;
    ScopedEnv runtime_;
    platform::ManualTime time_;
    platform::LogCapture logs_;
    platform::LogCapture connectionLogs_;  // never cleared: for the end of the test
    platform::PrintCapture prints_;
    std::unique_ptr<quillo::fakes::HalvaneDouble> service_;
};

}  // namespace testing_support
