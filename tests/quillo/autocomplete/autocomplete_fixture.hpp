#pragma once
// The completion front end under the manual clock: the application's
// services, a simulated Xcode with a file open and its keyboard, a database
// and defaults of the test's own, and a service client pointed at the
// socket the test chooses (a service double, or the real service).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/core/logger.hpp"
#include "platform/core/manual_time.hpp"
#include "platform/hotkeys/fake_backend.hpp"
#include "platform/ui/color_scheme_detector.hpp"
#include "quillo/autocomplete/autocomplete_auth_checker.hpp"
#include "quillo/autocomplete/autocomplete_window_manager.hpp"
#include "quillo/autocomplete/panel_state.hpp"
#include "quillo/chat_store/app_database.hpp"
#include "quillo/markdown/code_highlighter.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/event_publisher.hpp"
#include "quillo/shell/hotkey_manager.hpp"
#include "quillo/xcode/activity_monitor.hpp"
#include "quillo/xcode/running_xcode_app.hpp"
#include "shared/halvane_client.hpp"
#include "shared/keychain.hpp"
#include "shared/preferences.hpp"
#include "tests/fakes/xcode/simulated_xcode.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/widgets/widget_test.hpp"

namespace quillo::testing {

namespace fs = std::filesystem;
using platform::hotkeys::FakeKeyBackend;
using platform::hotkeys::KeyEvent;

inline const std::string kGetCompletion = "getCompletionWithContextData:taskId:with:";
inline const std::string kCachePrediction = "cachePredictionWithPredictionData:";

class AutocompleteFixture : public ::testing::Test {
protected:
    AutocompleteFixture() {
        fs::create_directories(dir / "runtime");
        fs::permissions(dir / "runtime", fs::perms::owner_all);
        AppDatabase::reopenShared();
        Preferences::setDefaults();
        Preferences::setIsAutocompleteEnabled(true);
        Preferences::setIsExtensionInstalled(true);
        DependencyInjector::registerService(bus);
        DependencyInjector::registerService(HotkeyManager::create());
        DependencyInjector::registerService(std::make_shared<ActivityMonitor>());
        DependencyInjector::registerService(std::make_shared<platform::ui::ColorSchemeDetector>());
        DependencyInjector::registerService(std::make_shared<CodeHighlighter>());
        xcode.setKeyboard(keys);
        Keychain::set(Keychain::codeiumApiKeyKey, "test-key");
    }

    ~AutocompleteFixture() override {
        manager.reset();
        if (client) client->disconnect();
        xcode.terminate();
        time.settle();
    }

    // Xcode running and active with the file open and the caret at its end,
    // the project allowed, then the manager made.
    void start(const std::string& text = "let a = 1\nlet b", bool allow = true) {
        openProject(allow);
        xcode.launch();
        xcode.installExtension(true);
        tracker = std::make_shared<RunningXcodeApp>();
        DependencyInjector::registerService(tracker);
        showFile(text);
        makeManager(allow);
    }

    // The project's file, allowed or not yet decided.
    void openProject(bool allow) {
        fs::create_directories(project / "App.xcodeproj");
        file = (project / "Sources" / "main.swift").string();
        fs::create_directories(project / "Sources");
        if (allow) AutocompleteAuthChecker::saveAuthorizationDecision(true, file, true);
    }

    // Xcode frontmost with the file open and the caret at its end.
    void showFile(const std::string& text) {
        xcode.activate();
        xcode.openFile(file, text);
        xcode.select(static_cast<int64_t>(text.size()));
        time.settle();
    }

    void makeManager(bool allow) {
        manager = std::make_unique<AutocompleteWindowManager>(client.get());
        awaitReady(allow);
    }

    // Quillo first, as at login: the manager made, then Xcode started with
    // the file open.
    void startBeforeXcode(const std::string& text, bool allow = true) {
        openProject(allow);
        tracker = std::make_shared<RunningXcodeApp>();
        DependencyInjector::registerService(tracker);
        manager = std::make_unique<AutocompleteWindowManager>(client.get());
        time.settle();
        xcode.launch();
        xcode.installExtension(true);
        showFile(text);
        awaitReady(allow);
    }

    void awaitReady(bool allow) {
        // As Xcode's next activation would.
        manager->updateExtensionMenuButtonStatus(true);
        time.settle();
        ASSERT_TRUE(time.runUntil([&] {
            return manager->isAutocompleteEnabledForCurrentFile().has_value() == allow &&
                   model().extensionMenuButtonStatus.get() == ExtensionMenuButtonStatus::enabled &&
                   model().haveApiKey.get();
        }));
    }

    // Lets Qt paint the panel, which the manual clock alone never does; true
    // once a frame has shown the prediction and Tab is armed.
    bool paintPanel() {
        time.advance(std::chrono::milliseconds(100));  // the panel comes up
        return testing_support::spinEventsUntil([&] {
            time.settle();
            return !tab().isPaused();
        });
    }

    AutocompletePanelViewModel& model() { return manager->panelViewModel(); }
    PanelContent shown() { return choosePanelState(PanelInputs::of(model())).content; }
    platform::hotkeys::HotKey& tab() { return DependencyInjector::resolve<HotkeyManager>().tabHotkey(); }
    FakeKeyBackend::Outcome pressTab() { return xcode.pressKey(KeyEvent{platform::hotkeys::key::tab, 0}); }
    void pressAltBracket() {
        xcode.pressKey(KeyEvent{platform::hotkeys::key::rightBracket, platform::hotkeys::modifier::option});
    }
    void pressCtrlZ() {
        platform::hotkeys::HeldModifiers control;
        control.control = true;
        xcode.pressKey(KeyEvent{platform::hotkeys::key::z,
                                platform::hotkeys::modifierFlags(control, platform::hotkeys::ModifierRole::inWindows)});
    }
    int logged(std::string_view part) const {
        int n = 0;
        for (const auto& m : logs.messages()) n += m.find(part) != std::string::npos;
        return n;
    }

    testing_support::TempDir dir;
    testing_support::ScopedEnv runtime{"XDG_RUNTIME_DIR", (dir / "runtime").string()};
    testing_support::ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    testing_support::ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
    platform::ManualTime time;
    platform::LogCapture logs;
    platform::PrintCapture prints;
    std::shared_ptr<FakeKeyBackend> keys = FakeKeyBackend::install();
    std::shared_ptr<EventPublisher> bus = std::make_shared<EventPublisher>();
    fakes::SimulatedXcode xcode;
    std::shared_ptr<RunningXcodeApp> tracker;
    std::shared_ptr<HalvaneClient> client;
    std::unique_ptr<AutocompleteWindowManager> manager;
    fs::path project = dir / "projects" / "Demo";
    std::string file;
};

}  // namespace quillo::testing
