#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/xcodekit/source_text_buffer.hpp"

using platform::xcodekit::SourceTextLines;
using Lines = std::vector<std::string>;

TEST(SourceTextLines, keepsEveryLineBreakAtTheEndOfALine) {
    struct Case {
        Lines given;
        Lines expected;
    };
    const Case cases[] = {
        {{"a\n", "b\n", "c"}, {"a\n", "b\n", "c"}},
        {{"a\nb\n", "c\n"}, {"a\n", "b\n", "c\n"}},
        {{"a", "b\n"}, {"ab\n"}},  // a line without a break runs on into the next
        {{"x\r\ny\r\n"}, {"x\r\n", "y\r\n"}},  // CR LF is one break
        {{"1\r2\v3\f4\u00855\u20286\u20297"}, {"1\r", "2\v", "3\f", "4\u0085", "5\u2028", "6\u2029", "7"}},
        {{"\n\n"}, {"\n", "\n"}},
        {{"", "a\n", ""}, {"a\n"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SourceTextLines(c.given).all(), c.expected);
    }
}

TEST(SourceTextLines, splitsInsertedTextAndChecksBounds) {
    SourceTextLines lines({"zero\n", "one\n", "two\n"});
    lines.insert(1, "a\nb\n");
    EXPECT_EQ(lines.all(), (Lines{"zero\n", "a\n", "b\n", "one\n", "two\n"}));
    lines.erase(1, 3);
    EXPECT_EQ(lines.all(), (Lines{"zero\n", "two\n"}));
    lines.insert(2, "end");
    EXPECT_EQ(lines.all(), (Lines{"zero\n", "two\n", "end"}));

    EXPECT_THROW(lines.insert(4, "x\n"), std::out_of_range);
    EXPECT_THROW(lines.erase(2, 2), std::out_of_range);
    EXPECT_THROW(lines.erase(4, 0), std::out_of_range);
    EXPECT_EQ(lines.size(), 3u);
}
