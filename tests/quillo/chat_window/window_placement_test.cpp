#include "quillo/chat_window/window_placement.hpp"

#include <gtest/gtest.h>

namespace quillo {
namespace {

// The primary screen, one to its right and one to its left (x < 0).
const std::vector<QRect> kScreens{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}, {-1280, 0, 1280, 1024}};
const QRect kAvailable{0, 32, 1920, 1048};
const QSize kSize{415, 700};

TEST(WindowPlacement, theDefaultFrameSitsAtTheTopRightOfTheAvailableArea) {
    EXPECT_EQ(defaultWindowFrame(kAvailable, kSize), QRect(1505, 32, 415, 700));
    EXPECT_EQ(defaultWindowFrame(QRect(1920, 0, 1280, 1024), kSize), QRect(2785, 0, 415, 700));
}

TEST(WindowPlacement, aSavedFrameWhoseTitleAreaIsOnAScreenReadsBackExactly) {
    QRect frame(100, 200, 500, 640);
    EXPECT_EQ(formatWindowFrame(frame), "{{100, 200}, {500, 640}}");
    EXPECT_EQ(parseWindowFrame(formatWindowFrame(frame), kScreens), frame);
    EXPECT_EQ(initialWindowFrame(formatWindowFrame(frame), kScreens, kAvailable, kSize), frame);
    for (QRect shown : {QRect(2000, 10, 415, 700), QRect(-1000, 100, 415, 700), QRect(-50, 10, 415, 700),
                        QRect(1600, 300, 415, 700), QRect(-2000, 0, 820, 700), QRect(3100, 900, 415, 124)}) {
        EXPECT_EQ(parseWindowFrame(formatWindowFrame(shown), kScreens), shown) << formatWindowFrame(shown);
    }
}

TEST(WindowPlacement, aSavedFrameTallerThanItsScreenIsCutToItAndMovedOntoIt) {
    // On the left screen (1024 high).
    EXPECT_EQ(initialWindowFrame("{{-1000, 100}, {415, 1060}}", kScreens, kAvailable, kSize),
              QRect(-1000, 0, 415, 1024));
    EXPECT_EQ(initialWindowFrame("{{-1000, 600}, {415, 700}}", kScreens, kAvailable, kSize),
              QRect(-1000, 324, 415, 700));
}

TEST(WindowPlacement, hostileOrUnreachableStoredValuesGiveTheDefaultPlacement) {
    for (const char* text : {
             "",
             "garbage",
             "{{nan, 0}, {415, 700}}",
             "{{inf, 0}, {415, 700}}",
             "{{1e400, 0}, {415, 700}}",
             "{{1e300, 0}, {415, 700}}",
             "{{10, 10}, {-415, 700}}",
             "{{10, 10}, {0, 0}}",
             "{{10, 10}, {99999999, 700}}",
             "{{5000, 3000}, {415, 700}}",
             "{{10, 10}, {415, 700}} trailing",
             "{{10, 10}, {415}}",
             // Only a corner, a sliver or nothing of the title area on a screen.
             "{{1919, 1079}, {415, 700}}",
             "{{-1380, 10}, {150, 700}}",
             "{{-3000, 10}, {415, 700}}",
             "{{100, -122}, {415, 700}}",
             "{{100, -10}, {415, 700}}",
             "{{100, 1060}, {415, 700}}",
             "{{3150, 10}, {415, 700}}",
         }) {
        EXPECT_FALSE(parseWindowFrame(text, kScreens)) << text;
        EXPECT_EQ(initialWindowFrame(std::string(text), kScreens, kAvailable, kSize), QRect(1505, 32, 415, 700)) << text;
    }
    EXPECT_EQ(initialWindowFrame(std::nullopt, kScreens, kAvailable, kSize), QRect(1505, 32, 415, 700));
}

}  // namespace
}  // namespace quillo
