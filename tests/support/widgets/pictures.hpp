#pragma once
// Pictures that prove what they show.
//
// A screenshot proves something only when the test asserts on it: the text an
// element claims is drawn (pixels differing from the background inside the
// element's rectangle), and that text is readable: its contrast against the
// pixels behind it, measured from the rendered picture with WCAG's relative
// luminance, is at least 4.5:1, or 3:1 for text of 18 px and more.
//
// A view rendered offscreen: one call grabs it, saves the picture, checks
// every visible text (labels, buttons, fields, text views) plus the texts the
// test claims, then switches the appearance live to the other one and does
// the same again, and switches back.
//
//     for (auto appearance : {Appearance::light, Appearance::dark}) {
//         testing_support::ScopedAppearance scoped(appearance);
//         MyView view;                  // built in one appearance...
//         view.show();
//         testing_support::expectPicture(view, {testing_support::claim(*view.title(), &view)});
//     }                                 // ...checked in it and after a live switch
//
// A window on a real X server (Xvfb, QT_QPA_PLATFORM=xcb): grab the root
// window and check rectangles in screen coordinates.
//
//     QImage screen = testing_support::grabRootWindow();
//     QRect box = testing_support::screenRect(*panel.lines());
//     testing_support::expectTextDrawn(screen, box);
//     testing_support::expectReadable(screen, box, 13);
//     // or every claimed and visible text of a window at once:
//     testing_support::expectScreenShows(*panel.window(), {testing_support::claim(*panel.lines())});
//
// Failures name the text, its rectangle, the colours measured and the saved
// picture. A text a view still draws unreadably, until the work on that view
// mends it, is listed with its test and the reason in pictures.cpp
// (knownColourFaults): its failure shows as a skip with the reason, and the
// test fails once the text is readable, so the entry is removed then.
#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <source_location>
#include <string_view>
#include <vector>

namespace testing_support {

// WCAG relative luminance of an opaque colour: 0 for black, 1 for white.
double relativeLuminance(const QColor& colour);
// WCAG contrast ratio, from 1:1 to 21:1.
double contrastRatio(const QColor& a, const QColor& b);
// 4.5, or 3 for text of 18 px and more.
double requiredContrast(int pixelSize);

// Text a picture is to show, and where.
struct Text {
    QString text;        // for messages only
    QRect rect;          // in the picture's coordinates; empty when not shown
    int pixelSize = 13;  // of its font
};

// The text a widget shows (a label, button, line or text field, its
// placeholder while empty; a combo box's current item) with the part of it that is visible, in the
// coordinates of `picture`, or of the screen when that is null.
Text claim(const QWidget& element, const QWidget* picture = nullptr);
// Every visible widget below `root` (itself included) that shows a text of
// one of the kinds above. A widget that paints its own text is claimed by
// the test (text and rectangle set by hand if need be). Left out: disabled
// and dimmed (opacity below 1) controls, as contrast rules leave inactive
// parts of an interface out, and text under a sibling stacked above it (a
// cover over the view).
std::vector<Text> visibleTexts(const QWidget& root, const QWidget* picture = nullptr);
// The visible part of a widget in screen coordinates.
QRect screenRect(const QWidget& widget);

// The picture of the whole X screen (QT_QPA_PLATFORM=xcb): the root window.
QImage grabRootWindow();
// The root window's picture once it satisfies the condition (a compositing
// manager draws on its own time), or the last one taken; `beforeEachLook`
// lets the test's own time move on.
QImage grabRootWindowWhen(const std::function<bool(const QImage&)>& condition,
                          const std::function<void()>& beforeEachLook = {});

// Checks on one picture; the background is the most frequent colour in the
// rectangle unless given. Each adds a failure at the caller and returns
// whether it held.
bool expectTextDrawn(const QImage& picture, const QRect& rect, std::optional<QColor> background = {},
                     std::source_location where = std::source_location::current());
bool expectReadable(const QImage& picture, const QRect& rect, int pixelSize, std::optional<QColor> background = {},
                    std::source_location where = std::source_location::current());

// The picture routine of an offscreen view: grabs it, saves it as
// "<Suite>.<Test>[-label]-<appearance>.png", checks that every claimed text is
// visible, drawn and readable and every other visible text drawn and
// readable; then switches the appearance live to the other one and does the
// same ("...-switched-<appearance>.png"), and switches back.
void expectPicture(QWidget& view, const std::vector<Text>& claimed = {}, std::string_view label = {},
                   std::source_location where = std::source_location::current());
// The same on the root window, for a window shown on a real X server; texts
// in screen coordinates (claim(element) without a picture widget).
void expectScreenShows(QWidget& window, const std::vector<Text>& claimed = {}, std::string_view label = {},
                       std::source_location where = std::source_location::current());

}  // namespace testing_support
