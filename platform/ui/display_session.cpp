#include "platform/ui/display_session.hpp"

#include <QDir>
#include <QLibraryInfo>
#include <QStringList>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

namespace platform::ui {

std::optional<std::string> processEnvironment(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

bool isWaylandSession(const EnvironmentLookup& environment) {
    return environment("WAYLAND_DISPLAY").has_value() || environment("XDG_SESSION_TYPE") == "wayland";
}

std::optional<std::string> whyWaylandUnusable(const EnvironmentLookup& environment) {
    QStringList folders{QLibraryInfo::location(QLibraryInfo::PluginsPath)};
    for (const char* name : {"QT_PLUGIN_PATH", "QT_QPA_PLATFORM_PLUGIN_PATH"}) {
        if (auto extra = environment(name)) folders += QString::fromStdString(*extra).split(':');
    }
    const bool plugin = std::any_of(folders.begin(), folders.end(), [](const QString& folder) {
        for (const QString& inside : {folder + "/platforms", folder}) {
            if (!QDir(inside).entryList({"libqwayland*.so"}, QDir::Files).isEmpty()) return true;
        }
        return false;
    });
    if (!plugin) return "Qt's Wayland platform plugin is not installed (package qtwayland5)";
    std::string socket = environment("WAYLAND_DISPLAY").value_or("wayland-0");
    if (socket.front() != '/') socket = environment("XDG_RUNTIME_DIR").value_or("") + "/" + socket;
    struct stat info {};
    if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
        return "no Wayland compositor listens at " + socket;
    }
    return std::nullopt;
}

DisplayChoice chooseDisplay(const EnvironmentLookup& environment, const std::optional<std::string>& waylandUnusable) {
    DisplayChoice choice;
    choice.wayland = isWaylandSession(environment);
    const auto chosen = environment("QT_QPA_PLATFORM");
    const bool onWayland =
        chosen ? chosen->rfind("wayland", 0) == 0 : choice.wayland && !environment("DISPLAY").has_value();
    if (onWayland && waylandUnusable) {
        choice.refusal = "cannot show windows: " +
                         std::string(chosen ? "QT_QPA_PLATFORM asks for Wayland" : "this Wayland session has no XWayland (DISPLAY is unset)") +
                         ", and " + *waylandUnusable + ".";
        return choice;
    }
    if (!choice.wayland || chosen) return choice;
    // XWayland, where the session runs it, is the X display of the session.
    if (environment("DISPLAY")) {
        choice.qtPlatform = "xcb";
    } else {
        // Qt picks Wayland only when the session type says so, and a
        // compositor started from a console leaves it "tty" or unset.
        if (environment("WAYLAND_DISPLAY")) choice.qtPlatform = "wayland";
        choice.notice =
            "Wayland session without XWayland: windows are placed by the compositor and there are no global keys";
    }
    return choice;
}

}  // namespace platform::ui
