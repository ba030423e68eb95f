#include "platform/ui/display_session.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using platform::ui::chooseDisplay;

struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    bool wayland;
    std::optional<std::string> qtPlatform;
    bool notice;
    bool waylandUsable = true;
    bool refused = false;
};

TEST(DisplaySession, theQtPlatformFollowsTheSession) {
    const Case cases[] = {
        {"X11", {{"DISPLAY", ":0"}, {"XDG_SESSION_TYPE", "x11"}}, false, std::nullopt, false},
        {"no display at all", {}, false, std::nullopt, false},
        {"Wayland with XWayland", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, true, "xcb", false},
        {"Wayland session type with XWayland", {{"XDG_SESSION_TYPE", "wayland"}, {"DISPLAY", ":1"}}, true, "xcb", false},
        {"Wayland without XWayland", {{"WAYLAND_DISPLAY", "wayland-0"}}, true, "wayland", true},
        {"a compositor started from a console",
         {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_SESSION_TYPE", "tty"}}, true, "wayland", true},
        {"Wayland session type without its socket", {{"XDG_SESSION_TYPE", "wayland"}}, true, std::nullopt, true},
        {"a platform the user chose is kept",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "wayland"}}, true, std::nullopt, false},
        {"an empty value is no value", {{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ":0"}}, false, std::nullopt, false},
        {"Wayland unusable without XWayland", {{"WAYLAND_DISPLAY", "wayland-0"}}, true, std::nullopt, false,
         false, true},
        {"Wayland asked for and unusable",
         {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}, {"QT_QPA_PLATFORM", "wayland"}}, true, std::nullopt,
         false, false, true},
        {"XWayland needs no Wayland plugin", {{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, true, "xcb", false, false},
    };
    for (const auto& c : cases) {
        auto choice = chooseDisplay([&](const std::string& name) -> std::optional<std::string> {
            auto found = c.environment.find(name);
            if (found == c.environment.end() || found->second.empty()) return std::nullopt;
            return found->second;
        }, c.waylandUsable ? std::nullopt : std::optional<std::string>("no plugin"));
        EXPECT_EQ(choice.wayland, c.wayland) << c.name;
        EXPECT_EQ(choice.qtPlatform, c.qtPlatform) << c.name;
        EXPECT_EQ(choice.notice.has_value(), c.notice) << c.name;
        EXPECT_EQ(choice.refusal.has_value(), c.refused) << c.name;
    }
}

}  // namespace
