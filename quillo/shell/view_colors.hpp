#pragma once
// The chat window's colours in Qt's terms, for the current appearance.
#include <QColor>

#include "shared/config.hpp"

namespace quillo {

QColor qtColor(const Config::Color& color);
// The light or dark value of an asset colour, by the current appearance.
QColor qtColor(const Config::AssetColor& color);
// Whether the current appearance is dark.
bool isDark();
// Text of a lesser rank (captions, footers, quotes, list numbers), readable
// (4.5:1) on the windows' backgrounds of its appearance.
QColor secondaryTextColor(bool dark);

}  // namespace quillo
