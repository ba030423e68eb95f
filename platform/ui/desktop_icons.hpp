#pragma once
// An application icon in a hicolor icon theme folder, where desktops look it
// up by name: PNG renders at the theme's usual sizes and the SVG itself.
#include <filesystem>
#include <string>

#include <QString>

namespace platform::ui {

inline constexpr int kHicolorSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// Writes <root>/<n>x<n>/apps/<name>.png for every size and
// <root>/scalable/apps/<name>.svg. Does nothing when the SVG there already
// has this content. Throws platform::Error when a file cannot be written.
void installHicolorIcon(const QString& svgFile, const std::filesystem::path& root, const std::string& name);

// The user's own theme folder: $XDG_DATA_HOME/icons/hicolor. Throws
// platform::Error without a home folder.
std::filesystem::path userHicolorFolder();

}  // namespace platform::ui
