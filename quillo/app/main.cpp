// quillo: the menu-bar application. A second launch asks the running one to
// reopen, or to perform the command it names, and ends.
#include <QApplication>
#include <algorithm>
#include <QDir>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "platform/ax/atspi_backend.hpp"
#include "platform/ax/atspi_trust.hpp"
#include "platform/ax/editors.hpp"
#include "platform/core/allocator.hpp"
#include "platform/core/bundle.hpp"
#include "platform/core/error.hpp"
#include "platform/ui/announced_as_whole.hpp"
#include "platform/ui/application.hpp"
#include "platform/ui/caret_blink_timeout.hpp"
#include "platform/ui/display_session.hpp"
#include "platform/ui/main_queue_driver.hpp"
#include "platform/ui/single_instance.hpp"
#include "platform/ui/termination_signal.hpp"
#include "platform/workspace/x11_session.hpp"
#include "quillo/chat_store/history_writer.hpp"
#include "quillo/markdown/code_highlighter.hpp"
#include "quillo/markdown/syntax_highlighter.hpp"
#include "quillo/shell/about.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/app/app_delegate.hpp"
#include "quillo/app/kate_default_tools.hpp"
#include "quillo/xcode/kate_tools.hpp"
#include "shared/command_line.hpp"
#include "shared/config.hpp"
#include "shared/log_categories.hpp"

namespace {

// How long the end of the program waits for the history's last writes: a
// lock held by another program gets one busy time-out.
constexpr std::chrono::milliseconds kHistoryWritesBound{6000};

// Qt ends the process when it cannot reach a display; say why first.
bool displayReachable() {
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && std::string(platform) != "xcb" && std::string(platform) != "wayland") return true;
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

// Real editors: the frontmost application from the X server, their text
// over the accessibility bus. Without X11 (Wayland) no editor is followed.
std::unique_ptr<platform::workspace::X11Session> followEditors() {
    if (QGuiApplication::platformName() != "xcb") {
        std::cerr << "quillo: inline completion needs an X11 session; editors are not followed\n";
        return nullptr;
    }
    platform::ax::assistive_technologies::followSwitch();
    auto session = platform::workspace::X11Session::start(
        platform::workspace::Workspace::shared(),
        platform::ax::editors::bundleIdentifierOfProcess,
        platform::ax::atspi::windowChanged);
    if (!session) return nullptr;
    // Kate accepts through a tool of ours; it reads it when it next starts.
    if (quillo::kate_tools::kateIsInstalled()) {
        std::error_code error;
        auto self = std::filesystem::read_symlink("/proc/self/exe", error);
        if (!error) quillo::kate_tools::installTool(self.parent_path() / "quillo-extension");
    }
    auto* desktop = session.get();
    platform::ax::atspi::start([desktop](pid_t pid) -> std::optional<platform::ax::Point> {
        auto origin = desktop->windowOrigin(pid);
        if (!origin) return std::nullopt;
        return platform::ax::Point{static_cast<double>(origin->x), static_cast<double>(origin->y)};
    });
    return session;
}

// "quillo --version": the version, and the code themes it found beside it.
// Needs no display.
int printVersion(int argc, char** argv) {
    QCoreApplication core(argc, argv);
    std::cout << "Quillo " << quillo::applicationShortVersion() << "\n";
    const QString folder = QDir::cleanPath(QString::fromStdString(quillo::defaultHighlightingFolder()));
    auto highlighter = quillo::SyntaxHighlighter::create(folder.toStdString());
    QStringList found;
    for (bool dark : {false, true}) {
        const std::string theme = quillo::CodeHighlighter::themeName(dark);
        if (highlighter && highlighter->hasTheme(theme)) found << QString::fromStdString(theme);
    }
    if (found.isEmpty()) {
        std::cout << "Code themes: none found in " << folder.toStdString() << "\n";
        return 1;
    }
    std::cout << "Code themes: " << folder.toStdString() << " (" << found.join(", ").toStdString() << ")\n";
    return 0;
}

// The exit status of a request to the running Quillo, and a line when it
// was not carried out.
int reportAnswer(platform::ui::SingleInstance::Answer answer, const std::string& request) {
    using Answer = platform::ui::SingleInstance::Answer;
    switch (answer) {
        case Answer::taken:
            return 0;
        case Answer::refused:
            std::cerr << "quillo: the running Quillo does not know the command " << request << "\n";
            return 1;
        case Answer::silent:
            std::cerr << "quillo: Quillo is running but does not answer.\n";
            return 1;
        case Answer::absent:
            std::cerr << "quillo: Quillo is not running\n";
            return 1;
        case Answer::stayed:
            std::cerr << "quillo: the running Quillo took the command " << request << " but did not quit\n";
            return 1;
    }
    return 1;
}

const quillo::command_line::Program& options(int argc, char** argv) {
    static const quillo::command_line::Program program{
        "quillo",
        "Quillo, a developer companion in the tray: an LLM chat about your code and inline completion.\n"
        "Started again while it runs, it hands the running Quillo the command it names.",
        {
            {"--toggle-chat", "", "show the chat window, or hide it when it is in front"},
            {"--show-home", "", "open the Home window"},
            {"--accept-completion", "", "insert the completion shown in the editor"},
            {"--quit", "", "end the running Quillo"},
            {quillo::AppDelegate::launchedAtLoginArgument, "", "started by the login item: Home stays closed"},
            {quillo::kate_tools::kWriteDefaultToolsArgument, "FOLDER", ""},
        },
        [argc, argv] { return printVersion(argc, argv); },
    };
    return program;
}

}  // namespace

int main(int argc, char** argv) {
    platform::keepFreedMemoryReturnable();
    const std::string bundleIdentifier = quillo::Config::Constants::bundleIdentifier();
    platform::MainBundle::setIdentifier(bundleIdentifier);
    if (auto status = quillo::command_line::answer(options(argc, argv), argc, argv)) return *status;
    if (argc == 3 && std::strcmp(argv[1], quillo::kate_tools::kWriteDefaultToolsArgument) == 0) {
        return quillo::writeKateDefaultTools(argc, argv);
    }
    // Quitting needs no display: only a running Quillo is asked.
    if (std::find(argv + 1, argv + argc, std::string_view("--quit")) != argv + argc) {
        const auto socket = platform::ui::SingleInstance::socketPath(bundleIdentifier);
        std::error_code ignored;
        const auto answer = std::filesystem::exists(socket, ignored)
                                ? platform::ui::SingleInstance::quitRunningInstance(socket)
                                : platform::ui::SingleInstance::Answer::absent;
        return reportAnswer(answer, "quit");
    }
    const auto display = platform::ui::chooseDisplay(platform::ui::processEnvironment,
                                                     platform::ui::whyWaylandUnusable(platform::ui::processEnvironment));
    if (display.qtPlatform) setenv("QT_QPA_PLATFORM", display.qtPlatform->c_str(), 1);
    if (!displayReachable()) {
        std::cerr << "quillo: no display (DISPLAY and WAYLAND_DISPLAY are unset). Without a desktop, run it "
                     "under a virtual X server:\n  xvfb-run -a "
                  << argv[0] << "\n";
        return 1;
    }
    if (display.refusal) {
        std::cerr << "quillo: " << *display.refusal << "\n";
        return 1;
    }
    if (display.notice) quillo::log::services().info("%{public}s", *display.notice);

    // Every window draws with the raster engine. Left to itself, Qt on X11
    // loads its GLX integration with the first window, which brings the
    // OpenGL driver stack (over 40 MB resident) into a process that never
    // uses it. The environment can still ask for it.
    setenv("QT_XCB_GL_INTEGRATION", "none", 0);
    // Left to decide for itself, Qt's accessibility bridge reads the
    // accessibility bus launcher's switches with blocking calls inside the
    // first show(), 25 s each when the launcher hangs. Told to be on, it
    // asks the launcher for the bus's address without waiting and joins the
    // bus once it answers. Quillo turns the desktop's switch on to read
    // editors, so the bridge would be on anyway.
    setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 0);
    QApplication qt(argc, argv);
    QApplication::setApplicationName("Quillo");
    // Status-notifier hosts and Wayland compositors match windows and the
    // tray icon to the desktop entry by this name.
    QGuiApplication::setDesktopFileName(quillo::AppDelegate::desktopFileName);
    platform::ui::driveMainQueueFromQt();
    platform::ui::announceMarkedContainersWhole();
    platform::ui::CaretBlinkTimeout caretBlinkTimeout;

    const auto command = quillo::AppDelegate::commandIn(QCoreApplication::arguments());
    std::shared_ptr<quillo::AppDelegate> delegate;
    std::unique_ptr<platform::ui::SingleInstance> instance;
    try {
        auto socket = platform::ui::SingleInstance::socketPath(bundleIdentifier);
        instance = platform::ui::SingleInstance::claim(
            socket, [] { platform::ui::Application::shared().reopen(); },
            [&delegate](const std::string& name) { return delegate && delegate->perform(name); });
        if (!instance) {
            using Answer = platform::ui::SingleInstance::Answer;
            // An instance of a version without commands still reopens.
            if (command) {
                const auto answer = platform::ui::SingleInstance::sendCommand(socket, *command);
                if (answer != Answer::refused) return reportAnswer(answer, *command);
            }
            return reportAnswer(platform::ui::SingleInstance::reopenRunningInstance(socket), "reopen");
        }
    } catch (const platform::Error& error) {
        std::cerr << "quillo: " << error.what() << "\n";
        return 1;
    }

    // The chat key is taken from the editor before the slow parts of the
    // start (the tray's calls on the bus, the history, the editors).
    quillo::DependencyInjector::registerKeyServices();
    auto desktop = followEditors();
    delegate = std::make_shared<quillo::AppDelegate>();
    auto& application = platform::ui::Application::shared();
    application.setDelegate(delegate);
    application.finishLaunching(bundleIdentifier);
    // Logout ends the application as Quit does, so nothing on screen is lost;
    // so does the loss of the display, which Qt answers by ending the process.
    platform::ui::runOnTerminationSignal([] { platform::ui::Application::shared().terminate(); });
    platform::ui::runOnExitFromLoop([] {
        platform::ui::Application::shared().terminate();
        quillo::HistoryWriter::shared().finish(kHistoryWritesBound);
    });
    int status = QApplication::exec();
    quillo::HistoryWriter::shared().finish(kHistoryWritesBound);
    delegate->statusItem.reset();
    return status;
}
