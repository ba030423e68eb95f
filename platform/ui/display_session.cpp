#include "platform/ui/display_session.hpp"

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

DisplayChoice chooseDisplay(const EnvironmentLookup& environment) {
    DisplayChoice choice;
    choice.wayland = isWaylandSession(environment);
    if (!choice.wayland || environment("QT_QPA_PLATFORM")) return choice;
    // XWayland, where the session runs it, is the X display of the session.
    if (environment("DISPLAY")) {
        choice.qtPlatform = "xcb";
    } else {
        choice.notice =
            "Wayland session without XWayland: windows are placed by the compositor and there are no global keys";
    }
    return choice;
}

}  // namespace platform::ui
