// quillo: the menu-bar application. A second launch asks the running one to
// reopen and ends.
#include <QApplication>
#include <cstdlib>
#include <iostream>
#include <string>

#include "platform/core/bundle.hpp"
#include "platform/core/error.hpp"
#include "platform/ui/application.hpp"
#include "platform/ui/main_queue_driver.hpp"
#include "platform/ui/single_instance.hpp"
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

    auto delegate = std::make_shared<quillo::AppDelegate>();
    auto& application = platform::ui::Application::shared();
    application.setDelegate(delegate);
    application.finishLaunching(bundleIdentifier);
    int status = QApplication::exec();
    delegate->statusItem.reset();
    return status;
}
