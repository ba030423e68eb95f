#pragma once
// The kind of desktop session and the Qt platform to run on there. Under
// Wayland, Quillo runs through XWayland (Qt's xcb platform), so its floating
// windows can be placed as on X11; without XWayland it goes on with Qt's
// Wayland plugin and says once that it cannot, and where that plugin cannot
// show windows it does not start (Qt would abort).
#include <functional>
#include <optional>
#include <string>

namespace platform::ui {

using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

struct DisplayChoice {
    bool wayland = false;                  // a Wayland session
    std::optional<std::string> qtPlatform;  // QT_QPA_PLATFORM to set, if any
    std::optional<std::string> notice;      // a line to log once
    std::optional<std::string> refusal;     // why Qt cannot start here: said, and the program ends
};

// A pure function of the environment and of why Qt could not show windows
// on Wayland here (nothing: it can); a QT_QPA_PLATFORM already set is kept.
DisplayChoice chooseDisplay(const EnvironmentLookup& environment, const std::optional<std::string>& waylandUnusable);

// Why Qt could not show windows on Wayland: its Wayland platform plugin is
// not installed, or no compositor listens at WAYLAND_DISPLAY. Nothing when
// it can.
std::optional<std::string> whyWaylandUnusable(const EnvironmentLookup& environment);

// The process environment, for chooseDisplay and isWaylandSession.
std::optional<std::string> processEnvironment(const std::string& name);

// WAYLAND_DISPLAY is set, or the session says it is Wayland.
bool isWaylandSession(const EnvironmentLookup& environment = processEnvironment);

}  // namespace platform::ui
