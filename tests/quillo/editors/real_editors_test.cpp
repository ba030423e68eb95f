// Inline completion in real editors, end to end: a private X server with a
// window manager, the accessibility bus launched on it, the real quillo
// (which starts halvane with the fake language server) and the editor
// itself, driven with xdotool as a user types. The test reads the editor's
// text back over the accessibility bus.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <mutex>

#include "platform/ax/atspi_backend.hpp"
#include "platform/ax/atspi_trust.hpp"
#include "platform/core/bundle.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/core/text.hpp"
#include "platform/process/process.hpp"
#include "quillo/autocomplete/autocomplete_auth_checker.hpp"
#include "quillo/chat_store/app_database.hpp"
#include "quillo/xcode/ax_element.hpp"
#include "shared/keychain.hpp"
#include "shared/preferences.hpp"
#include "shared/service_manager.hpp"
#include "tests/support/polling.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::findProgram;

// A program whose output is kept.
class Program {
public:
    Program(const std::string& executable, std::vector<std::string> arguments, std::vector<std::string> environment = {}) {
        process_.setExecutable(executable);
        process_.setArguments(std::move(arguments));
        if (!environment.empty()) process_.setEnvironment(std::move(environment));
        process_.setStandardOutput(platform::Process::Stream::pipe);
        process_.setStandardError(platform::Process::Stream::pipe);
        auto collect = [this](std::string_view chunk) {
            std::lock_guard lock(mutex_);
            output_.append(chunk);
        };
        process_.setStandardOutputHandler(collect);
        process_.setStandardErrorHandler(collect);
        process_.setParentDeathSignal(SIGKILL);
        process_.launch();
    }
    ~Program() {
        if (process_.isRunning()) {
            process_.sendSignal(SIGCONT);
            process_.terminate();
        }
        process_.waitUntilExit();
    }
    std::string output() {
        std::lock_guard lock(mutex_);
        return output_;
    }
    bool waitForOutput(const std::string& text, std::chrono::milliseconds bound = 20s) {
        return eventually([&] { return output().find(text) != std::string::npos; }, bound);
    }
    platform::Process& process() { return process_; }

private:
    platform::Process process_;
    std::mutex mutex_;
    std::string output_;
};

// Runs a tool to its end; its output, trimmed.
std::string capture(const std::string& tool, std::vector<std::string> arguments) {
    auto path = findProgram(tool);
    if (!path) return "";
    Program program(*path, std::move(arguments));
    program.process().waitUntilExit();
    std::string out = program.output();
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

void xdotool(std::vector<std::string> arguments) { capture("xdotool", std::move(arguments)); }

// The desktop every test shares: X server, window manager, accessibility
// bus with assistive technologies on, and this process reading editors.
struct Desktop {
    static Desktop* shared() {
        static std::unique_ptr<Desktop> desktop = [] {
            std::unique_ptr<Desktop> made;
            if (!testing_support::XvfbServer::shared()) return made;
            auto openbox = findProgram("openbox");
            auto launcher = fs::path("/usr/libexec/at-spi-bus-launcher");
            if (!openbox || !fs::exists(launcher)) return made;
            made = std::make_unique<Desktop>();
            made->windowManager = std::make_unique<Program>(*openbox, std::vector<std::string>{});
            made->bus = std::make_unique<Program>(launcher.string(), std::vector<std::string>{"--launch-immediately"});
            if (!eventually([] { return capture("xprop", {"-root", "AT_SPI_BUS"}).find("unix:") != std::string::npos; })) {
                return std::unique_ptr<Desktop>();
            }
            platform::ax::assistive_technologies::turnOn();
            platform::MainQueue::adoptCurrentThread();
            platform::ax::atspi::start(nullptr);
            return made;
        }();
        return desktop.get();
    }
    std::unique_ptr<Program> windowManager;
    std::unique_ptr<Program> bus;
};

struct EditorCase {
    std::string program;
    std::vector<std::string> arguments;  // the file goes last
    bool quilloFirst;
};

std::ostream& operator<<(std::ostream& out, const EditorCase& c) { return out << c.program; }

class RealEditor : public ::testing::TestWithParam<EditorCase> {
protected:
    void SetUp() override {
        editorPath = findProgram(GetParam().program);
        if (!editorPath) {
            GTEST_SKIP() << GetParam().program << " is not installed here (./dev installs it, and CI runs it)";
        }
        if (!findProgram("xdotool") || !findProgram("xprop")) GTEST_SKIP() << "xdotool and xprop are not installed";
        desktop = Desktop::shared();
        ASSERT_NE(desktop, nullptr) << "no X server, window manager or accessibility bus";

        fs::create_directories(home / "runtime");
        fs::permissions(home / "runtime", fs::perms::owner_all);
        fs::create_directories(project);
        std::ofstream(file) << "import Foundation\n\n";
        std::ofstream(answerFile) << "one\n";
        // The application's settings, database and key, where it reads them.
        platform::MainBundle::setIdentifier("com.tollwick.vrex");
        quillo::AppDatabase::reopenShared();
        quillo::Preferences::setDefaults();
        quillo::Preferences::setIsAutocompleteEnabled(true);
        quillo::Preferences::setIsExtensionInstalled(true);
        quillo::Preferences::setDidCompleteWelcomeOnboardingStep(true);
        quillo::Preferences::setDidFinishOnboarding(true);
        quillo::AutocompleteAuthChecker::saveAuthorizationDecision(true, file.string(), true);
        ASSERT_TRUE(quillo::Keychain::set(quillo::Keychain::codeiumApiKeyKey, "test-key"));
        auto support = home / "data" / "com.tollwick.vrex.Halvane" / "Codeium";
        fs::create_directories(support);
        fs::copy_file(FAKE_LANGUAGE_SERVER, support / "server", fs::copy_options::overwrite_existing);
        std::ofstream(support / "version") << "1.6.6";

        if (GetParam().quilloFirst) {
            startQuillo();
            startEditor();
        } else {
            startEditor();
            startQuillo();
        }
        ASSERT_TRUE(eventually([&] { return editorElement().has_value(); }, 20s))
            << "running=" << editor->process().isRunning() << " " << editor->output();
        xdotool({"key", "--clearmodifiers", "ctrl+End"});
        ASSERT_TRUE(eventually([&] { return caret() == characters(text()); }));
        initial = text();
    }

    void TearDown() override {
        editor.reset();
        quillo.reset();
        quillo::ServiceManager::setServiceProgram(fs::path(QUILLO_PROGRAM).parent_path() / "halvane");
        quillo::ServiceManager::unregisterLegacyLaunchAgent();
    }

    std::vector<std::string> environment() const {
        std::vector<std::string> env{"HOME=" + home.path().string(),
                                     "XDG_CONFIG_HOME=" + (home / "config").string(),
                                     "XDG_DATA_HOME=" + (home / "data").string(),
                                     "XDG_RUNTIME_DIR=" + (home / "runtime").string(),
                                     "PATH=/usr/bin:/bin",
                                     "FAKE_LS_ANSWER_FILE=" + answerFile.string()};
        for (const char* name : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS",
                                 "TSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
        }
        return env;
    }

    void startQuillo() {
        auto env = environment();
        env.push_back("QT_QPA_PLATFORM=xcb");
        quillo = std::make_unique<Program>(QUILLO_PROGRAM, std::vector<std::string>{}, env);
        ASSERT_TRUE(quillo->waitForOutput("Reading editors over the accessibility bus")) << quillo->output();
    }

    void startEditor() {
        auto arguments = GetParam().arguments;
        arguments.push_back(file.string());
        editor = std::make_unique<Program>(*editorPath, arguments, environment());
        const std::string pid = std::to_string(editor->process().processIdentifier());
        ASSERT_TRUE(eventually([&] { return !capture("xdotool", {"search", "--onlyvisible", "--pid", pid}).empty(); }, 20s))
            << editor->output();
        // Keys typed before the editor is active go elsewhere.
        ASSERT_TRUE(eventually([&] {
            auto window = capture("xdotool", {"search", "--onlyvisible", "--pid", pid});
            window = window.substr(0, window.find('\n'));
            xdotool({"windowactivate", window});
            return capture("xdotool", {"getactivewindow", "getwindowpid"}) == pid;
        }, 20s));
    }

    std::optional<quillo::AXUIElement> editorElement() {
        auto app = quillo::AXUIElement::application(editor->process().processIdentifier());
        try {
            return quillo::getElementAttribute(app, "AXFocusedUIElement");
        } catch (const quillo::AXError&) {
            return std::nullopt;
        }
    }
    std::string text() {
        auto element = editorElement();
        try {
            return element ? quillo::getStringAttribute(*element, "AXValue").value_or("") : "";
        } catch (const quillo::AXError&) {
            return "";
        }
    }
    int64_t caret() {
        auto element = editorElement();
        auto range = element ? quillo::selectedTextRange(*element) : std::nullopt;
        return range ? range->lowerBound : -1;
    }
    static int64_t characters(const std::string& text) {
        return static_cast<int64_t>(platform::text::graphemeCount(text));
    }
    // Waits for the editor to show the text with the caret at its end.
    bool shows(const std::string& expected) {
        return eventually([&] { return text() == expected && caret() == characters(expected); }, 10s);
    }
    void type(const std::string& keys) { xdotool({"type", "--delay", "120", keys}); }
    bool panelShown() {
        const std::string pid = std::to_string(quillo->process().processIdentifier());
        return eventually([&] { return !capture("xdotool", {"search", "--onlyvisible", "--pid", pid}).empty(); }, 10s);
    }

    testing_support::TempDir home;
    fs::path project = home / "proj";
    fs::path file = project / "main.swift";
    fs::path answerFile = home / "answer";
    testing_support::ScopedEnv configHome{"XDG_CONFIG_HOME", (home / "config").string()};
    testing_support::ScopedEnv dataHome{"XDG_DATA_HOME", (home / "data").string()};
    std::optional<std::string> editorPath;
    Desktop* desktop = nullptr;
    std::unique_ptr<Program> quillo;
    std::unique_ptr<Program> editor;
    std::string initial;
};

TEST_P(RealEditor, typingAsksTheServiceForAPredictionOfTheEditorsFile) {
    type("le");
    ASSERT_TRUE(shows(initial + "le")) << text();
    EXPECT_TRUE(quillo->waitForOutput("found axEditor")) << quillo->output();
    EXPECT_TRUE(quillo->waitForOutput("prediction received = let answer = 42")) << quillo->output();
    EXPECT_NE(quillo->output().find("updateActiveFileURL file://" + file.string()), std::string::npos);
}

TEST_P(RealEditor, aHungEditorNeverHoldsACallerOver300Milliseconds) {
    auto element = editorElement();
    ASSERT_TRUE(element);
    editor->process().sendSignal(SIGSTOP);
    const auto end = std::chrono::steady_clock::now() + 3s;
    int calls = 0;
    while (std::chrono::steady_clock::now() < end) {
        const auto start = std::chrono::steady_clock::now();
        platform::ax::AttributeValue value;
        element->copyAttributeValue("AXValue", value);
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took, 300ms) << "call " << calls;
        ++calls;
    }
    editor->process().sendSignal(SIGCONT);
    EXPECT_GT(calls, 10);
    // Once it answers again, it is read again.
    EXPECT_TRUE(eventually([&] { return text() == initial; }, 10s));
    EXPECT_TRUE(quillo->process().isRunning());
}

INSTANTIATE_TEST_SUITE_P(Editors, RealEditor,
                         ::testing::Values(EditorCase{"gedit", {"--new-window"}, true},
                                           EditorCase{"gnome-text-editor", {"--standalone", "--ignore-session"}, false},
                                           EditorCase{"mousepad", {"--disable-server"}, true}),
                         [](const auto& info) {
                             std::string name = info.param.program;
                             std::erase(name, '-');
                             return name;
                         });

}  // namespace
