#include "platform/ui/desktop_icons.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <fstream>

#include "platform/core/error.hpp"
#include "tests/support/scratch.hpp"

namespace {

namespace fs = std::filesystem;

const char* kSquare = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10" fill="#e8a33a"/></svg>)";

TEST(DesktopIcons, theIconIsRenderedAtEveryThemeSizeBesideItsSvgAndOnlyWhenItChanged) {
    testing_support::TempDir dir;
    const auto svg = dir / "icon.svg";
    std::ofstream(svg) << kSquare;
    const auto root = dir / "hicolor";
    platform::ui::installHicolorIcon(QString::fromStdString(svg.string()), root, "example");
    for (int size : platform::ui::kHicolorSizes) {
        const auto png = root / (std::to_string(size) + "x" + std::to_string(size)) / "apps" / "example.png";
        QImage image(QString::fromStdString(png.string()));
        ASSERT_FALSE(image.isNull()) << png;
        EXPECT_EQ(image.size(), QSize(size, size));
        EXPECT_EQ(image.pixelColor(size / 2, size / 2), QColor("#e8a33a"));
    }
    EXPECT_TRUE(fs::exists(root / "scalable" / "apps" / "example.svg"));

    // The same icon again: nothing is written.
    const auto small = root / "16x16" / "apps" / "example.png";
    fs::remove(small);
    platform::ui::installHicolorIcon(QString::fromStdString(svg.string()), root, "example");
    EXPECT_FALSE(fs::exists(small));
    // A new icon replaces the set.
    std::ofstream(svg) << std::string(kSquare).replace(std::string(kSquare).find("e8a33a"), 6, "2b2d3a");
    platform::ui::installHicolorIcon(QString::fromStdString(svg.string()), root, "example");
    EXPECT_EQ(QImage(QString::fromStdString(small.string())).pixelColor(8, 8), QColor("#2b2d3a"));

    EXPECT_THROW(platform::ui::installHicolorIcon(QString::fromStdString((dir / "none.svg").string()), root, "x"),
                 platform::Error);
}

}  // namespace
