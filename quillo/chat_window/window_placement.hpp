#pragma once
// Where the chat window opens, as pure functions of the screens. Frames are
// in Qt's top-left screen coordinates; the "windowFrame" default keeps one as
// "{{x, y}, {width, height}}" in those same coordinates (top-left origin).
#include <QRect>
#include <QSize>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillo {

// The window's top-right corner at the top-right corner of the available
// area (x = right edge + 1 - width, y = top).
QRect defaultWindowFrame(const QRect& availableGeometry, const QSize& size);

// "{{x, y}, {width, height}}".
std::string formatWindowFrame(const QRect& frame);
// The stored text read back; nothing when it is absent, empty or malformed,
// holds a value that is not finite, is negative, empty, larger than all the
// screens together, or lies outside every screen.
std::optional<QRect> parseWindowFrame(std::string_view text, const std::vector<QRect>& screens);

// The saved frame when it is sound, else the default frame on the screen
// under the pointer.
QRect initialWindowFrame(const std::optional<std::string>& saved, const std::vector<QRect>& screens,
                         const QRect& availableUnderPointer, const QSize& defaultSize);

}  // namespace quillo
