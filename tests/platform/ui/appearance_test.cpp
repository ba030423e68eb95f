#include "platform/ui/appearance.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPalette>

#include "tests/support/widgets/widget_test.hpp"

namespace {

using platform::ui::Appearance;
using platform::ui::AppearanceSource;

TEST(Appearance, overrideTextIsDarkOrLightInAnyCaseAndNothingElse) {
    struct Case {
        const char* text;
        std::optional<Appearance> expected;
    };
    for (auto [text, expected] : {Case{"dark", Appearance::dark}, Case{"DARK", Appearance::dark},
                                  Case{"Light", Appearance::light}, Case{"", std::nullopt},
                                  Case{"auto", std::nullopt}, Case{"darkish", std::nullopt}}) {
        EXPECT_EQ(platform::ui::appearanceFromString(text), expected) << text;
    }
}

TEST(Appearance, overrideWinsAndSwitchesThePaletteOfStockWidgets) {
    auto& source = AppearanceSource::shared();
    testing_support::ScopedAppearance start(Appearance::light);
    std::vector<Appearance> seen;
    auto sub = source.appearance().sink([&](Appearance a) { seen.push_back(a); });
    {
        testing_support::ScopedAppearance dark(Appearance::dark);
        EXPECT_TRUE(source.isDark());
        EXPECT_EQ(source.origin(), AppearanceSource::Origin::override);
        EXPECT_LT(QApplication::palette().color(QPalette::Window).lightness(), 128);
        QLabel label("dark text");
        EXPECT_GT(label.palette().color(QPalette::WindowText).lightness(), 128);
        {
            testing_support::ScopedAppearance light(Appearance::light);
            EXPECT_FALSE(source.isDark());
            EXPECT_GE(QApplication::palette().color(QPalette::Window).lightness(), 128);
        }
        EXPECT_TRUE(source.isDark());
    }
    std::vector<Appearance> expected{Appearance::light, Appearance::dark, Appearance::light, Appearance::dark,
                                     Appearance::light};
    EXPECT_EQ(seen, expected);
}

TEST(Appearance, withoutOverrideOrPortalTheSystemPaletteDecides) {
    auto& source = AppearanceSource::shared();
    auto previous = source.overrideAppearance();
    source.setOverride(std::nullopt);
    if (source.origin() == AppearanceSource::Origin::portal) GTEST_SKIP() << "a desktop portal answers here";
    QPalette original = QApplication::palette();
    QApplication::setPalette(AppearanceSource::palette(Appearance::dark));
    EXPECT_TRUE(source.isDark());
    EXPECT_EQ(source.origin(), AppearanceSource::Origin::palette);
    QApplication::setPalette(AppearanceSource::palette(Appearance::light));
    EXPECT_FALSE(source.isDark());
    QApplication::setPalette(original);
    source.setOverride(previous);
}

}  // namespace
