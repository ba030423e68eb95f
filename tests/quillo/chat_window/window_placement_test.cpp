#include "quillo/chat_window/window_placement.hpp"

#include <gtest/gtest.h>

namespace quillo {
namespace {

const std::vector<QRect> kScreens{{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}};
const QRect kAvailable{0, 32, 1920, 1048};
const QSize kSize{415, 700};

TEST(WindowPlacement, theDefaultFrameSitsAtTheTopRightOfTheAvailableArea) {
    EXPECT_EQ(defaultWindowFrame(kAvailable, kSize), QRect(1505, 32, 415, 700));
    EXPECT_EQ(defaultWindowFrame(QRect(1920, 0, 1280, 1024), kSize), QRect(2785, 0, 415, 700));
}

TEST(WindowPlacement, aSavedFrameReadsBackExactly) {
    QRect frame(100, 200, 500, 640);
    EXPECT_EQ(formatWindowFrame(frame), "{{100, 200}, {500, 640}}");
    EXPECT_EQ(parseWindowFrame(formatWindowFrame(frame), kScreens), frame);
    EXPECT_EQ(initialWindowFrame(formatWindowFrame(frame), kScreens, kAvailable, kSize), frame);
    EXPECT_EQ(parseWindowFrame("{{2000, 10}, {415, 700}}", kScreens), QRect(2000, 10, 415, 700)) << "second screen";
}

TEST(WindowPlacement, hostileStoredValuesGiveTheDefaultPlacement) {
    for (const char* text : {
             "",
             "garbage",
             "{{nan, 0}, {415, 700}}",
             "{{inf, 0}, {415, 700}}",
             "{{1e400, 0}, {415, 700}}",
             "{{-50, 10}, {415, 700}}",
             "{{10, 10}, {-415, 700}}",
             "{{10, 10}, {0, 0}}",
             "{{10, 10}, {99999999, 700}}",
             "{{5000, 3000}, {415, 700}}",
             "{{10, 10}, {415, 700}} trailing",
             "{{10, 10}, {415}}",
         }) {
        EXPECT_FALSE(parseWindowFrame(text, kScreens)) << text;
        EXPECT_EQ(initialWindowFrame(std::string(text), kScreens, kAvailable, kSize), QRect(1505, 32, 415, 700)) << text;
    }
    EXPECT_EQ(initialWindowFrame(std::nullopt, kScreens, kAvailable, kSize), QRect(1505, 32, 415, 700));
}

}  // namespace
}  // namespace quillo
