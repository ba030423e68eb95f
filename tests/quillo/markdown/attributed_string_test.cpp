#include "quillo/markdown/attributed_string.hpp"

#include <gtest/gtest.h>

using quillo::AttributedString;
using quillo::TextAttributes;

namespace {

TextAttributes bold() {
    TextAttributes a;
    a.font = quillo::Font::body().bold();
    return a;
}

uint64_t hashOf(const AttributedString& s) {
    quillo::Hasher h;
    s.hash(h);
    return h.finalize();
}

}  // namespace

TEST(AttributedString, countsAndSlicesByCharacters) {
    // "e" + combining acute, a flag of two regional indicators, CR LF.
    AttributedString s("ae\u0301", {});
    s.append("\U0001F1EB\U0001F1F7\r\nz", bold());
    EXPECT_EQ(s.characterCount(), 5u);
    EXPECT_EQ(s.substring(1, 2).string(), "e\u0301\U0001F1EB\U0001F1F7");
    ASSERT_EQ(s.substring(1, 2).runs().size(), 2u);
    EXPECT_EQ(s.substring(1, 2).runs()[1].attributes, bold());
    EXPECT_EQ(s.substring(3).string(), "\r\nz");
    EXPECT_TRUE(s.substring(9, 2).empty());
    EXPECT_EQ(s.substring(0, 100), s);
}

TEST(AttributedString, appendJoinsRunsWithEqualAttributes) {
    AttributedString s("a");
    s.append("b");
    s.append("c", bold());
    s.append("");
    EXPECT_EQ(s.runs().size(), 2u);
    EXPECT_EQ(s, AttributedString("ab") + AttributedString("c", bold()));
    EXPECT_EQ(hashOf(s), hashOf(AttributedString("ab") + AttributedString("c", bold())));
    EXPECT_NE(hashOf(s), hashOf(AttributedString("abc")));
}

TEST(AttributedString, hasPrefixComparesCharactersByCanonicalEquivalence) {
    struct Case {
        const char* text;
        const char* prefix;
        bool expected;
    };
    const Case cases[] = {
        {"abc", "ab", true},
        {"abc", "abc", true},
        {"abc", "abcd", false},
        {"abc", "b", false},
        {"abc", "", true},
        {"", "", true},
        {"", "a", false},
        {"\u00e9t\u00e9", "e\u0301", true},   // composed text, decomposed prefix
        {"e\u0301t\u00e9", "\u00e9t", true},  // decomposed text, composed prefix
        {"e\u0301", "e", false},              // a base letter is not its accented character
        {"    code", "    ", true},
        {"\tcode", "    ", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AttributedString(c.text).hasPrefix(c.prefix), c.expected) << c.text << " / " << c.prefix;
    }
    // Attributes play no part.
    AttributedString styled("  ", bold());
    styled.append("x");
    EXPECT_TRUE(styled.hasPrefix("  x"));
}

TEST(AttributedString, withStrikethroughStrikesEveryRunAndLeavesTheOriginal) {
    AttributedString s("plain");
    s.append("bold", bold());
    const AttributedString struck = s.withStrikethrough();
    ASSERT_EQ(struck.runs().size(), 2u);
    for (const auto& run : struck.runs()) {
        EXPECT_TRUE(run.attributes.strikethrough);
        EXPECT_EQ(run.attributes.strikethroughColor, quillo::Color::secondary());
    }
    EXPECT_EQ(struck.runs()[1].attributes.font, quillo::Font::body().bold());
    EXPECT_FALSE(s.runs()[0].attributes.strikethrough);
    EXPECT_TRUE(AttributedString().withStrikethrough().empty());
}
