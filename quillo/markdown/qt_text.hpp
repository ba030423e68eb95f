#pragma once
// Our text attributes in Qt's terms.
#include <QColor>
#include <QFont>
#include <QTextCharFormat>

#include "quillo/markdown/attributed_string.hpp"

namespace quillo {

QFont toQFont(const Font& font);
QColor toQColor(const Color& color, bool darkMode);
// The format of a run. Links that the link policy lets open become anchors;
// any other link shows as plain text with its address in a tooltip.
QTextCharFormat toTextCharFormat(const TextAttributes& attributes, bool darkMode);
// Whether a run of the text takes a colour that differs by appearance.
bool hasAppearanceColours(const AttributedString& text);
// A tooltip that shows `text` exactly as written, never as markup.
QString plainToolTip(const std::string& text);

}  // namespace quillo
