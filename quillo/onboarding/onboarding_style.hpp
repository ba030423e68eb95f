#pragma once
// The look the onboarding and set-up screens share: their colours by
// appearance, their fonts, and the widgets that draw in them (labels,
// rounded plates, plate buttons), following the appearance through
// platform/ui's colour rules and repaints.
#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QWidget>
#include <functional>
#include <string>

#include "platform/ui/appearance.hpp"
#include "quillo/shell/view_colors.hpp"

namespace quillo::onboarding {

// An opaque grey whose red, green and blue are all n/255.
QColor grey(int n, qreal opacity = 1.0);
// The text colour of the screens.
QColor baseTextColor(bool dark);
QColor secondaryColor(bool dark);
// White in dark, black in light.
QColor titleColor(bool dark);

// The serif of the page titles ("CMU Serif Roman"; one title uses
// "PP Editorial New Regular"), or a serif the system has.
QFont serifFont(const char* family, int pixelSize);
QFont systemFont(qreal pixelSize, QFont::Weight weight = QFont::Normal);

using ColorRule = platform::ui::ColorRule;

// Plain text (never markup) in a colour that follows the appearance.
class TextLabel : public QLabel {
public:
    TextLabel(const QString& text, const QFont& font, ColorRule color, QWidget* parent = nullptr);
    void setColorRule(ColorRule color);
};

// A rounded rectangle behind its children: filled, stroked, or both.
class RoundedPlate : public QWidget {
public:
    struct Style {
        QColor fill = Qt::transparent;
        QColor stroke = Qt::transparent;
        qreal strokeWidth = 0;
        qreal radius = 12;
    };
    RoundedPlate(std::function<Style(bool dark)> style, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<Style(bool dark)> style_;
};

// A button drawn as text (13 points) on a rounded plate, with an optional rim painted
// with the grey gradient of the screens (79/255 to the same at 0.3).
class PlateButton : public QAbstractButton {
public:
    struct Style {
        QColor fill;
        QColor text;
        qreal rimWidth = 0;  // 0: no rim
        qreal rimInset = 0;
        int horizontalPadding = 16;
        int verticalPadding = 10;
        qreal radius = 10;
    };
    PlateButton(const QString& text, std::function<Style(bool dark)> style, QWidget* parent = nullptr);

    Style currentStyle() const { return style_(isDark()); }
    // The text wraps when the button is narrower than one line of it.
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<Style(bool dark)> style_;
};

// White with black text and a rim of rimWidth in dark; black with white
// text and no rim in light.
std::function<PlateButton::Style(bool dark)> contrastPlate(qreal rimWidth);

// The card of the set-up screens: grey 61/255 in dark, the secondary colour
// at 0.1 in light, corner radius 12.
RoundedPlate::Style cardStyle(bool dark);

// The widget centred across a row by stretches (a widget placed with an
// alignment loses the height its wrapped texts need).
QHBoxLayout* centredRow(QWidget* widget);

// Opens a web page in the desktop's handler.
void openURL(const std::string& url);
// The fixed pages of the set-up screens: the chat provider's billing
// overview and the completion provider's sign-in page.
const std::string& billingPageURL();
const std::string& signInPageURL();

}  // namespace quillo::onboarding
