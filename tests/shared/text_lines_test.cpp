#include <gtest/gtest.h>

#include "shared/text_lines.hpp"

using namespace quillo;

namespace {

const std::string NEL = "\xC2\x85";
const std::string LS = "\xE2\x80\xA8";
const std::string PS = "\xE2\x80\xA9";

TEST(TextLinesTest, SplitLinesEndsEveryPieceWithTheLastNewline) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"lf between", "a\nb", {"a\n", "b\n"}},
        {"trailing lf", "a\n", {"a\n", "\n"}},
        {"two lfs", "\n\n", {"\n", "\n", "\n"}},
        {"empty text", "", {"\n"}},
        {"no newline", "abc", {"abc\n"}},
        {"crlf is one separator", "a\r\nb", {"a\r\n", "b\r\n"}},
        {"last newline wins", "a\r\nb\nc", {"a\n", "b\n", "c\n"}},
        {"cr alone", "a\rb", {"a\r", "b\r"}},
        {"lf then cr are two", "a\n\r", {"a\r", "\r", "\r"}},
        {"two crlfs", "\r\n\r\n", {"\r\n", "\r\n", "\r\n"}},
        {"nel", "a" + NEL + "b", {"a" + NEL, "b" + NEL}},
        {"line separator", "a" + LS + "b" + LS, {"a" + LS, "b" + LS, LS}},
        {"paragraph separator", PS + "x", {PS, "x" + PS}},
        {"vertical tab and form feed", "a\vb\fc", {"a\f", "b\f", "c\f"}},
        {"mixed endings", "a" + LS + "b\rc" + NEL, {"a" + NEL, "b" + NEL, "c" + NEL, NEL}},
        {"broken sequences are not newlines", "a\xE2\x80" "b\xC2", {"a\xE2\x80" "b\xC2\n"}},
        {"clusters before newlines", "e\xCC\x81\n\xF0\x9F\x91\x8D\xFF", {"e\xCC\x81\n", "\xF0\x9F\x91\x8D\xFF\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(splitLines(c.text), c.lines);
    }
}

TEST(TextLinesTest, NewlineCharacterIsTheLastOne) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> newline;
    };
    const std::vector<Case> cases = {
        {"empty text", "", std::nullopt},
        {"no newline", "abc \t\xC2\xA0", std::nullopt},
        {"lf", "a\nb", "\n"},
        {"cr", "a\r", "\r"},
        {"crlf at end", "a\nb\r\n", "\r\n"},
        {"crlf before text", "a\r\nb", "\r\n"},
        {"cr after lf", "a\r\nb\r", "\r"},
        {"nel", "x" + NEL + "y", NEL},
        {"line separator at end", "a\n" + LS, LS},
        {"paragraph separator", PS, PS},
        {"vertical tab", "a\v", "\v"},
        {"form feed", "\fa", "\f"},
        {"lone continuation bytes", "a\n\x85\xA8", "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(newlineCharacter(c.text), c.newline);
    }
}

}  // namespace
