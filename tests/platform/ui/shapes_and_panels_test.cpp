#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "platform/ui/custom_rounded_rectangle.hpp"
#include "platform/ui/panels.hpp"
#include "platform/ui/visual_effect_view.hpp"
#include "tests/support/widgets/pictures.hpp"
#include "tests/support/widgets/widget_test.hpp"

namespace {

using platform::ui::Appearance;
using platform::ui::CustomRoundedRectangle;

TEST(CustomRoundedRectangle, withoutRadiiItIsTheRectanglesOutline) {
    QRectF rect(10, 20, 100, 50);
    QPainterPath path = CustomRoundedRectangle{}.path(rect);
    EXPECT_EQ(path.boundingRect(), rect);
    EXPECT_EQ(path.elementAt(0).x, 10);
    EXPECT_EQ(path.elementAt(0).y, 20);
    for (QPointF corner : {QPointF(10.5, 20.5), QPointF(109.5, 20.5), QPointF(10.5, 69.5), QPointF(109.5, 69.5)})
        EXPECT_TRUE(path.contains(corner)) << corner.x() << "," << corner.y();
}

TEST(CustomRoundedRectangle, eachRadiusRoundsOnlyItsOwnCorner) {
    QRectF rect(0, 0, 100, 60);
    struct Case {
        CustomRoundedRectangle shape;
        QPointF roundedCorner;
    };
    QPointF tl(1, 1), tr(99, 1), bl(1, 59), br(99, 59);
    for (auto [shape, rounded] : {Case{{20, 0, 0, 0}, tl}, Case{{0, 20, 0, 0}, tr}, Case{{0, 0, 20, 0}, bl},
                                  Case{{0, 0, 0, 20}, br}}) {
        QPainterPath path = shape.path(rect);
        for (QPointF corner : {tl, tr, bl, br}) {
            EXPECT_EQ(path.contains(corner), corner != rounded) << corner.x() << "," << corner.y();
        }
        EXPECT_EQ(path.boundingRect(), rect);
    }
}

TEST(Panels, onlyTheFloatingWindowTakesKeyboardFocus) {
    platform::ui::FloatingKeyWindow floating;
    platform::ui::CustomPanelWindow panel;
    EXPECT_TRUE(floating.canBecomeKey());
    EXPECT_FALSE(panel.canBecomeKey());
    EXPECT_TRUE(floating.windowFlags().testFlag(Qt::Tool)) << "no taskbar entry";
    EXPECT_TRUE(panel.windowFlags().testFlag(Qt::Tool));
    EXPECT_TRUE(panel.windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(panel.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(panel.testAttribute(Qt::WA_ShowWithoutActivating));

    floating.show();
    floating.activateWindow();
    panel.show();
    QApplication::processEvents();
    EXPECT_NE(QApplication::focusWidget(), &panel);
}

// The panel's shape is every pixel its rounded boxes touch: an antialiased
// edge pixel is never cut, and the corners beyond the arc are left out.
TEST(Panels, aRoundedRectanglesRegionHoldsEveryPixelItsPaintTouches) {
    for (auto [rect, radius] : {std::pair{QRect(3, 4, 120, 40), 6.0}, {QRect(0, 0, 90, 28), 100.0}, {QRect(2, 2, 9, 7), 2.5}}) {
        QImage image(rect.right() + 4, rect.bottom() + 4, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            path.addRoundedRect(QRectF(rect), radius, radius);
            painter.fillPath(path, Qt::black);
        }
        const QRegion region = platform::ui::roundedRectRegion(rect, radius);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (qAlpha(image.pixel(x, y)) > 0) {
                    EXPECT_TRUE(region.contains(QPoint(x, y))) << x << "," << y;
                }
            }
        }
        if (radius >= 6) {
            EXPECT_FALSE(region.contains(rect.topLeft())) << "the corner beyond the arc";
        }
        EXPECT_TRUE(region.contains(rect.center()));
    }
}

TEST(VisualEffectView, itsFillFollowsTheAppearance) {
    using V = platform::ui::VisualEffectView;
    for (auto appearance : {Appearance::light, Appearance::dark}) {
        testing_support::ScopedAppearance scoped(appearance);
        QWidget window;
        window.resize(240, 120);
        auto* layout = new QVBoxLayout(&window);
        auto* view = new V(V::Material::hudWindow, V::BlendingMode::behindWindow, V::State::active);
        view->setCornerRadius(12);
        layout->addWidget(view);
        auto* label = new QLabel("Behind the content", view);
        label->move(20, 20);
        bool dark = view->fillColor().lightness() < 128;
        EXPECT_EQ(dark, appearance == Appearance::dark);
        EXPECT_LT(view->fillColor().alphaF(), 1.0);
        view->update(V::Material::hudWindow, V::BlendingMode::behindWindow, V::State::inactive);
        EXPECT_EQ(view->fillColor().alphaF(), 1.0) << "an inactive material is opaque";
        EXPECT_EQ(view->state(), V::State::inactive);
        testing_support::expectPicture(window, {testing_support::claim(*label, &window)});
    }
}

}  // namespace
