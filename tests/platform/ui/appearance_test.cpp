#include "platform/ui/appearance.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <cstdlib>
#include <string>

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

struct PaintCount : QObject {
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == QEvent::Paint;
        return false;
    }
    int count = 0;
};

// Colour rules and restyle hooks run at once and after every live switch,
// after the application's palette changed; each widget is repainted; what
// a widget registered goes with it.
TEST(Appearance, everyWidgetIsRestyledAndRepaintedAfterALiveSwitch) {
    testing_support::ScopedAppearance start(Appearance::light);
    QWidget window;
    auto* label = new QLabel("text", &window);
    platform::ui::setColorRule(label, QPalette::WindowText, [](bool dark) { return dark ? Qt::white : Qt::black; });
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::black)) << "applied at once";
    std::vector<std::pair<bool, int>> hookRuns;  // dark, and the window colour the hook saw
    platform::ui::onRestyle(label, [&] {
        hookRuns.emplace_back(platform::ui::isDarkAppearance(), QApplication::palette().color(QPalette::Window).lightness());
    });
    ASSERT_EQ(hookRuns.size(), 1u) << "run at once";
    // A second rule for the same role replaces the first.
    platform::ui::setColorRule(label, QPalette::WindowText, [](bool dark) { return dark ? Qt::yellow : Qt::blue; });
    auto* plain = new QWidget(&window);
    plain->resize(20, 20);
    PaintCount paints;
    plain->installEventFilter(&paints);
    auto* gone = new QLabel("gone", &window);
    int goneRuns = 0;
    platform::ui::onRestyle(gone, [&] { ++goneRuns; });
    delete gone;
    window.show();
    QApplication::processEvents();
    {
        testing_support::ScopedAppearance dark(Appearance::dark);
        EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::yellow));
        ASSERT_EQ(hookRuns.size(), 2u);
        EXPECT_TRUE(hookRuns[1].first);
        EXPECT_LT(hookRuns[1].second, 128) << "the palette is switched before the hooks run";
        const int before = paints.count;
        QApplication::processEvents();
        EXPECT_GT(paints.count, before) << "a widget without rules or hooks is repainted too";
    }
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::blue));
    EXPECT_EQ(hookRuns.size(), 3u);
    EXPECT_EQ(goneRuns, 1) << "only while the widget lived";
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

// The process's first read may come from a widget's colour rule while the
// appearance differs from the system palette's: the first update restyles
// that same widget. Run in a fresh process, where nothing read it yet; the
// alarm ends a hang there.
TEST(AppearanceFirstRead, aColourRuleThatReadsItFirstGetsTheOverridesColours) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const char* appearance : {"dark", "light"}) {
        EXPECT_EXIT(
            {
                alarm(30);
                setenv("QUILLO_APPEARANCE", appearance, 1);
                QPalette system = QApplication::palette();
                system.setColor(QPalette::Window, std::string(appearance) == "dark" ? Qt::white : Qt::black);
                QApplication::setPalette(system);
                QLabel label("text");
                platform::ui::setColorRule(&label, QPalette::WindowText,
                                           [](bool dark) { return dark ? Qt::white : Qt::black; });
                const bool dark = label.palette().color(QPalette::WindowText) == QColor(Qt::white);
                std::exit(dark == (std::string(appearance) == "dark") ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << appearance;
    }
}

}  // namespace
