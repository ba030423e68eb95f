#pragma once
// The system symbols the views name ("checkmark.square", "photo", "hammer",
// the aside symbols...), drawn from artwork of our own kept in a Qt resource
// (":/platform/ui/symbols/<name>.svg"). Every symbol is monochrome and is
// drawn in the colour asked for, so it follows the appearance like text.
//
//     label->setPixmap(platform::ui::symbolPixmap("photo", {16, 16}, Qt::gray));
//     button->setIcon(platform::ui::symbolIcon("plus", palette().color(QPalette::ButtonText)));
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <span>
#include <string_view>

namespace platform::ui {

// Every name the map knows, sorted.
std::span<const std::string_view> symbolNames();
bool hasSymbol(std::string_view name);

// The symbol fitted into size (aspect kept, centred) in one colour, at the
// given device pixel ratio. A name the map does not know gives a null pixmap.
QPixmap symbolPixmap(std::string_view name, QSize size, const QColor& color, qreal devicePixelRatio = 1.0);
// The same as an icon that scales to any size. Null for an unknown name.
QIcon symbolIcon(std::string_view name, const QColor& color);

}  // namespace platform::ui
