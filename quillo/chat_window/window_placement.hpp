#pragma once
// Where the chat window opens, as pure functions of the screens. Frames are
// in Qt's top-left screen coordinates; the "windowFrame" default keeps one as
// "{{x, y}, {width, height}}" in those same coordinates (top-left origin).
// Screens are given by their available areas (panels left out).
#include <QRect>
#include <QSize>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillo {

// The band along the window's top by which it is dragged: the tab bar.
inline constexpr int kTitleAreaHeight = 50;
// How much of that band must show on a screen for the pointer to take it.
inline constexpr int kGrabbableWidth = 100;

// The window's top-right corner at the top-right corner of the available
// area (x = right edge + 1 - width, y = top).
QRect defaultWindowFrame(const QRect& availableGeometry, const QSize& size);

// Whether the frame's title area lies on the screen: its whole height, and
// kGrabbableWidth of its width (all of it when narrower).
bool titleAreaIsOn(const QRect& frame, const QRect& screen);
// The screen that shows most of the frame's title area, if any shows it.
std::optional<QRect> screenOfTitleArea(const QRect& frame, const std::vector<QRect>& screens);
// The frame cut to the screen's size when larger, and moved up or down as
// little as brings its top and bottom onto the screen.
QRect keptOnScreen(const QRect& frame, const QRect& screen);

// "{{x, y}, {width, height}}".
std::string formatWindowFrame(const QRect& frame);
// The stored text read back; nothing when it is absent, empty or malformed,
// holds a value that is not finite, a size that is not positive or is larger
// than all the screens together, or when its title area is on no screen.
std::optional<QRect> parseWindowFrame(std::string_view text, const std::vector<QRect>& screens);

// The saved frame when it is sound, kept on the screen of its title area;
// else the default frame on the screen under the pointer.
QRect initialWindowFrame(const std::optional<std::string>& saved, const std::vector<QRect>& screens,
                         const QRect& availableUnderPointer, const QSize& defaultSize);

}  // namespace quillo
