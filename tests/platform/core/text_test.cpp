#include <gtest/gtest.h>

#include "platform/core/text.hpp"

using namespace platform::text;

namespace {

TEST(GraphemeTest, CountsUserPerceivedCharacters) {
    struct Case {
        const char* name;
        std::string text;
        size_t count;
    };
    const std::vector<Case> cases = {
        {"empty", "", 0},
        {"ascii", "abc", 3},
        {"crlf is one", "a\r\nb", 3},
        {"lf cr is two", "\n\r", 2},
        {"skin tone", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 1},
        {"zwj family", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 1},
        {"two flags", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 2},
        {"combining accent", "e\xCC\x81x", 2},
        {"invalid byte", "a\xFF" "b", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(graphemeCount(c.text), c.count) << c.name;
}

TEST(GraphemeTest, OffsetsAndSlices) {
    std::string text = "a\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD" "b\r\nc";
    EXPECT_EQ(byteOffsetOfGrapheme(text, 0), 0u);
    EXPECT_EQ(byteOffsetOfGrapheme(text, 1), 1u);
    EXPECT_EQ(byteOffsetOfGrapheme(text, 2), 9u);
    EXPECT_EQ(byteOffsetOfGrapheme(text, 3), 10u);
    EXPECT_EQ(byteOffsetOfGrapheme(text, 5), text.size());
    EXPECT_EQ(byteOffsetOfGrapheme(text, 6), std::nullopt);
    EXPECT_EQ(graphemeIndexOfByte(text, 9), 2u);
    EXPECT_EQ(graphemeSlice(text, 1, 2), "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD" "b");
    EXPECT_EQ(graphemeSlice(text, 4, 10), "c");
    EXPECT_FALSE(isValidUtf8("a\xC3"));
    EXPECT_TRUE(isValidUtf8("caf\xC3\xA9"));
    EXPECT_EQ(replacingInvalidUtf8("caf\xC3\xA9"), "caf\xC3\xA9");
    EXPECT_EQ(replacingInvalidUtf8("caf\xE9 \xC3"), "caf\uFFFD \uFFFD");
}

}  // namespace
