// quillo: the menu-bar application. A second launch asks the running one to
// reopen and ends.
#include <QApplication>
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/ax/atspi_backend.hpp"
#include "platform/ax/atspi_trust.hpp"
#include "platform/ax/editors.hpp"
#include "platform/core/bundle.hpp"
#include "platform/core/error.hpp"
#include "platform/ui/application.hpp"
#include "platform/ui/main_queue_driver.hpp"
#include "platform/ui/single_instance.hpp"
#include "platform/workspace/x11_session.hpp"
#include "quillo/shell/app_delegate.hpp"
#include "shared/config.hpp"

namespace {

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
        [](pid_t pid) -> std::optional<std::string> {
            auto program = platform::workspace::programOf(pid);
            if (auto* editor = platform::ax::editors::adapterForProgram(program)) {
                return std::string(editor->bundleIdentifier);
            }
            if (program.empty()) return std::nullopt;
            return program;
        },
        platform::ax::atspi::windowChanged);
    if (!session) return nullptr;
    auto* desktop = session.get();
    platform::ax::atspi::start([desktop](pid_t pid) -> std::optional<platform::ax::Point> {
        auto origin = desktop->windowOrigin(pid);
        if (!origin) return std::nullopt;
        return platform::ax::Point{static_cast<double>(origin->x), static_cast<double>(origin->y)};
    });
    return session;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string bundleIdentifier = quillo::Config::Constants::bundleIdentifier();
    platform::MainBundle::setIdentifier(bundleIdentifier);
    if (!displayReachable()) {
        std::cerr << "quillo: no display (DISPLAY and WAYLAND_DISPLAY are unset). Without a desktop, run it "
                     "under a virtual X server:\n  xvfb-run -a "
                  << argv[0] << "\n";
        return 1;
    }

    // Every window draws with the raster engine. Left to itself, Qt on X11
    // loads its GLX integration with the first window, which brings the
    // OpenGL driver stack (over 40 MB resident) into a process that never
    // uses it. The environment can still ask for it.
    setenv("QT_XCB_GL_INTEGRATION", "none", 0);
    QApplication qt(argc, argv);
    QApplication::setApplicationName("Quillo");
    platform::ui::driveMainQueueFromQt();

    std::unique_ptr<platform::ui::SingleInstance> instance;
    try {
        auto socket = platform::ui::SingleInstance::socketPath(bundleIdentifier);
        instance = platform::ui::SingleInstance::claim(socket, [] { platform::ui::Application::shared().reopen(); });
        if (!instance) return platform::ui::SingleInstance::reopenRunningInstance(socket) ? 0 : 1;
    } catch (const platform::Error& error) {
        std::cerr << "quillo: " << error.what() << "\n";
        return 1;
    }

    auto desktop = followEditors();
    auto delegate = std::make_shared<quillo::AppDelegate>();
    auto& application = platform::ui::Application::shared();
    application.setDelegate(delegate);
    application.finishLaunching(bundleIdentifier);
    int status = QApplication::exec();
    delegate->statusItem.reset();
    return status;
}
