#include "platform/ui/color_scheme_detector.hpp"

#include <gtest/gtest.h>

#include "platform/core/logger.hpp"
#include "tests/support/widgets/widget_test.hpp"

namespace {

using platform::ui::Appearance;

TEST(ColorSchemeDetector, followsTheAppearanceFromItsWindowsFirstShowingOn) {
    testing_support::ScopedAppearance dark(Appearance::dark);
    platform::PrintCapture printed;
    platform::ui::ColorSchemeDetector detector;
    EXPECT_FALSE(detector.darkMode);
    EXPECT_FALSE(detector.window);

    detector.buildDetectorWindow();
    ASSERT_TRUE(detector.window);
    EXPECT_TRUE(detector.darkMode);
    EXPECT_TRUE(detector.window->isVisible());
    EXPECT_TRUE(detector.window->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(detector.window->size().isEmpty());

    {
        testing_support::ScopedAppearance light(Appearance::light);
        EXPECT_FALSE(detector.darkMode);
    }
    EXPECT_TRUE(detector.darkMode);
    EXPECT_EQ(printed.lines(), (std::vector<std::string>{"ColorSchemeDetectorView onAppear",
                                                         "ColorSchemeDetectorView onChange colorScheme=light",
                                                         "ColorSchemeDetectorView onChange colorScheme=dark"}));
}

}  // namespace
