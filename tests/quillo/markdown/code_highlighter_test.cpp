#include "quillo/markdown/code_highlighter.hpp"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "platform/core/logger.hpp"
#include "tests/support/scratch.hpp"

using quillo::CodeHighlighter;
using quillo::CodeStyle;
using quillo::HighlightedCode;
using quillo::SyntaxHighlighter;

namespace {

std::unique_ptr<SyntaxHighlighter> makeHighlighter() {
    return SyntaxHighlighter::create(quillo::defaultHighlightingFolder());
}

// The coloured text as (text, style) stretches, adjacent equal styles joined,
// so results that differ only in how they are chunked compare equal.
std::vector<std::pair<std::string, CodeStyle>> flatten(const HighlightedCode& code) {
    std::vector<std::pair<std::string, CodeStyle>> out;
    code.forEachRun([&](std::string_view text, const CodeStyle& style) {
        if (!out.empty() && out.back().second == style) {
            out.back().first += text;
        } else {
            out.emplace_back(std::string(text), style);
        }
    });
    return out;
}

const char* kSwift =
    "import Foundation\n"
    "\n"
    "/* A block comment\n"
    "   over two lines */\n"
    "struct Point: Codable {\n"
    "    let x: Double // the across\n"
    "    var label = \"origin \\(x) é ✓\"\n"
    "    func scaled(by k: Double) -> Point { Point(x: x * k, label: label) }\n"
    "}\n"
    "let numbers = [1, 2, 0x1F, 3.5e2]\n";

}  // namespace

TEST(LanguageResolution, NamesFenceStringsAndExtensionsReachDefinitions) {
    auto highlighter = makeHighlighter();
    ASSERT_TRUE(highlighter);
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"swift", "Swift"},
        {"Swift", "Swift"},
        {"objc", "Objective-C"},
        {"objective-c", "Objective-C"},
        {"obj-c++", "Objective-C++"},
        {"plaintext", ""},
        {"text", ""},
        {"", ""},
        {"python", "Python"},
        {"py", "Python"},
        {"cpp", "C++"},
        {"c++", "C++"},
        {"rs", "Rust"},
        {"golang", "Go"},
        {"js title=\"app\"", "JavaScript"},
        {"swift:Sources/App/Point.swift", "Swift"},
        {":src/view.mm", "Objective-C++"},
        {"mystery:tool.py", "Python"},
        {"mystery", std::nullopt},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(highlighter->resolveLanguage(name), expected) << "language \"" << name << "\"";
    }
}

TEST(CodeThemes, BothLoadFromTheInstalledFolderAndNotOtherwise) {
    auto highlighter = makeHighlighter();
    ASSERT_TRUE(highlighter);
    EXPECT_TRUE(highlighter->hasTheme("xcode"));
    EXPECT_TRUE(highlighter->hasTheme("xcode-dark"));
    // The box colours of our own files, so no other theme stands in for them.
    EXPECT_EQ(highlighter->backgroundColor("xcode"), 0xffffffffu);
    EXPECT_EQ(highlighter->backgroundColor("xcode-dark"), 0xff1f2024u);

    testing_support::TempDir empty;
    auto without = SyntaxHighlighter::create(empty.path().string());
    ASSERT_TRUE(without);
    EXPECT_FALSE(without->hasTheme("xcode"));
    EXPECT_FALSE(without->setTheme("xcode-dark"));
    EXPECT_EQ(without->highlight("let x = 1", "swift", true, "xcode"), nullptr);
}

TEST(CodeHighlighter, ColoursKeywordsStringsAndCommentsWithTheTheme) {
    auto highlighter = makeHighlighter();
    auto code = highlighter->highlight(kSwift, "swift", true, "xcode");
    ASSERT_TRUE(code);
    EXPECT_EQ(code->text(), kSwift);
    bool keyword = false, string = false, comment = false;
    for (const auto& [text, style] : flatten(*code)) {
        if (text.find("struct") != std::string::npos && style.argb == 0xff9b2393u && style.bold) keyword = true;
        if (text.find("\"origin") != std::string::npos && style.argb == 0xffc41a16u) string = true;
        if (text.find("over two lines") != std::string::npos && style.argb == 0xff5d6c79u) comment = true;
    }
    EXPECT_TRUE(keyword);
    EXPECT_TRUE(string);
    EXPECT_TRUE(comment);
}

TEST(CodeHighlighter, WithoutALanguageTheTextTakesTheThemesNormalColour) {
    CodeHighlighter highlighter(makeHighlighter(), {});
    for (bool dark : {false, true}) {
        auto code = highlighter.getHighlight("let x = 1\nprint(x)", std::nullopt, dark);
        ASSERT_TRUE(code);
        auto stretches = flatten(*code);
        ASSERT_EQ(stretches.size(), 1u);
        EXPECT_EQ(stretches[0].first, "let x = 1\nprint(x)");
        EXPECT_EQ(stretches[0].second.argb, highlighter.plainTextColor(dark));
        EXPECT_FALSE(stretches[0].second.bold);
        // Cached like any result.
        EXPECT_EQ(highlighter.getHighlight("let x = 1\nprint(x)", "swift", dark), code);
    }
    EXPECT_EQ(highlighter.plainTextColor(false), 0xff1f1f24u);
    EXPECT_EQ(highlighter.plainTextColor(true), 0xffdfdfe0u);
}

// The application's highlighter loads the highlighting repository when
// first asked to colour, not when made at start-up.
TEST(CodeHighlighter, TheApplicationsHighlighterLoadsItsRepositoryWhenFirstAsked) {
    platform::PrintCapture prints;
    CodeHighlighter highlighter;
    EXPECT_FALSE(prints.contains("CodeHighlighter setTheme success=true theme=xcode-dark"));
    EXPECT_TRUE(highlighter.getHighlight(kSwift, "swift", false));
    EXPECT_TRUE(prints.contains("CodeHighlighter setTheme success=true theme=xcode-dark"));
}

TEST(CodeHighlighter, CachesByTextAndAppearanceButNotLanguage) {
    platform::PrintCapture prints;
    CodeHighlighter highlighter(makeHighlighter(), {});
    EXPECT_TRUE(prints.contains("CodeHighlighter setTheme success=true theme=xcode-dark"));

    auto first = highlighter.getHighlight(kSwift, "swift", true);
    ASSERT_TRUE(first);
    EXPECT_EQ(highlighter.getHighlight(kSwift, "swift", true), first);
    EXPECT_EQ(highlighter.getHighlight(kSwift, "python", true), first);  // the language is not in the key
    auto light = highlighter.getHighlight(kSwift, "swift", false);
    ASSERT_TRUE(light);
    EXPECT_NE(light, first);
    EXPECT_NE(flatten(*light), flatten(*first));
    EXPECT_EQ(highlighter.cacheCount(), 2u);

    // A failure is not kept: the same text later succeeds.
    EXPECT_EQ(highlighter.getHighlight("fn main() {}", "mystery", false), nullptr);
    EXPECT_EQ(highlighter.cacheCount(), 2u);
    EXPECT_TRUE(highlighter.getHighlight("fn main() {}", "rust", false));
    EXPECT_EQ(highlighter.cacheCount(), 3u);

    // The empty text is an ordinary key.
    auto empty = highlighter.getHighlight("", "swift", false);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 0u);
    EXPECT_EQ(highlighter.getHighlight("", std::nullopt, false), empty);
}

TEST(CodeHighlighter, DropsTheLeastRecentlyUsedBeyondItsBounds) {
    CodeHighlighter byEntries(makeHighlighter(), {.entries = 3, .characters = 1'000'000});
    auto a = byEntries.getHighlight("a = 1", "python", false);
    auto b = byEntries.getHighlight("b = 2", "python", false);
    auto c = byEntries.getHighlight("c = 3", "python", false);
    EXPECT_EQ(byEntries.getHighlight("a = 1", "python", false), a);  // a is now the most recent
    byEntries.getHighlight("d = 4", "python", false);
    EXPECT_EQ(byEntries.cacheCount(), 3u);
    EXPECT_EQ(byEntries.getHighlight("a = 1", "python", false), a);
    EXPECT_NE(byEntries.getHighlight("b = 2", "python", false), b);  // b was dropped and is made anew

    CodeHighlighter byCharacters(makeHighlighter(), {.entries = 100, .characters = 20});
    byCharacters.getHighlight("0123456789", std::nullopt, false);
    byCharacters.getHighlight("abcdefghij", std::nullopt, false);
    byCharacters.getHighlight("klmnopqrst", std::nullopt, false);
    EXPECT_EQ(byCharacters.cacheCount(), 2u);
    EXPECT_EQ(byCharacters.cacheCharacters(), 20u);
}

TEST(CodeHighlighter, WithoutASyntaxHighlighterEveryRequestAnswersNothing) {
    platform::PrintCapture prints;
    CodeHighlighter highlighter(nullptr, {});
    EXPECT_TRUE(prints.contains("CodeHighlighter init fail"));
    EXPECT_EQ(highlighter.getHighlight("let x = 1", "swift", true), nullptr);
    EXPECT_TRUE(prints.contains("CodeHighlighter getHighlight nil"));
    EXPECT_EQ(highlighter.cacheCount(), 0u);
}

TEST(IncrementalHighlighting, AGrowingTextEndsAsAWholeHighlightOfTheFinalText) {
    std::string longLine = "let values = [";
    for (int i = 0; longLine.size() < 3000; ++i) longLine += "\"item " + std::to_string(i) + "\", ";
    longLine += "\"é✓\"] // done";
    std::string unspaced(1200, 'x');  // a cut with no blank to cut at
    unspaced += "ü" + std::string(600, 'y') + "\n";
    const std::vector<std::pair<std::string, std::string>> samples = {
        {"swift", kSwift},
        {"swift", longLine},
        {"python", unspaced + "def f():\n    return '''a\nb'''\n"},
        {"plaintext", kSwift},
    };
    for (const auto& [language, text] : samples) {
        SCOPED_TRACE(language + ": " + text.substr(0, 30));
        auto streaming = makeHighlighter();
        std::shared_ptr<const HighlightedCode> last;
        for (size_t end = 0, checked = 0; end < text.size();) {
            end = std::min(text.size(), end + 1 + end % 7);
            last = streaming->highlight(std::string_view(text).substr(0, end), language, true, "xcode-dark");
            ASSERT_TRUE(last);
            if (end >= checked + text.size() / 10 || end == text.size()) {  // ten checks or so
                checked = end;
                auto whole = makeHighlighter()->highlight(std::string_view(text).substr(0, end), language, true,
                                                          "xcode-dark");
                ASSERT_EQ(flatten(*last), flatten(*whole)) << "after " << end << " bytes";
            }
        }
        EXPECT_EQ(last->text(), text);
    }
}

TEST(IncrementalHighlighting, ALongLineIsColouredAsOneLine) {
    // The style of a byte, to compare bytes far apart on one line.
    auto styleAt = [](const HighlightedCode& code, size_t byte) {
        CodeStyle found;
        size_t at = 0;
        code.forEachRun([&](std::string_view text, const CodeStyle& style) {
            if (byte >= at && byte < at + text.size()) found = style;
            at += text.size();
        });
        return found;
    };
    const std::string filler(400, 'x');
    struct Case {
        const char* language;
        std::string text;
        std::string like;    // a byte past the first 256 is styled as the first byte of this
        std::string likeAt;  // the byte past 256 (its first occurrence after byte 256)
    };
    const Case cases[] = {
        {"c++", "int a = 1; const char* s = \"" + filler + "\"; int b = 2;", "\"", "x"},
        {"c++", "int a = 1; const char* s = \"" + filler + "\"; int b = 2;", "int", "int b"},
        {"c++", "int a = 1; /* " + filler + " */ int b = 2;", "/*", "x"},
        {"c++", "int a = 1; /* " + filler + " */ int b = 2;", "int", "int b"},
        {"python", "a = 1; b = '" + filler + "'; a = 2", "'", "x"},
        {"python", "a = 1; b = '" + filler + "'; a = 2", "a", "a = 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.likeAt);
        auto code = makeHighlighter()->highlight(c.text, c.language, true, "xcode");
        ASSERT_TRUE(code);
        const size_t late = c.text.find(c.likeAt, 300);
        ASSERT_NE(late, std::string::npos);
        EXPECT_EQ(styleAt(*code, late), styleAt(*code, c.text.find(c.like)));
    }
}

TEST(IncrementalHighlighting, ATextThatDoesNotExtendTheLastIsColouredWhole) {
    auto streaming = makeHighlighter();
    std::string text = kSwift;
    ASSERT_TRUE(streaming->highlight(text, "swift", true, "xcode"));
    std::string edited = text;
    edited.replace(edited.find("/*"), 2, "//");  // the comment no longer spans two lines
    auto result = streaming->highlight(edited, "swift", true, "xcode");
    ASSERT_TRUE(result);
    EXPECT_EQ(flatten(*result), flatten(*makeHighlighter()->highlight(edited, "swift", true, "xcode")));
    auto shorter = streaming->highlight(text.substr(0, 40), "swift", true, "xcode");
    EXPECT_EQ(flatten(*shorter), flatten(*makeHighlighter()->highlight(text.substr(0, 40), "swift", true, "xcode")));
}

TEST(CodeHighlighter, ResultsReadAsAttributedTextInTheCodeFont) {
    auto code = makeHighlighter()->highlight("let x = \"a\"", "swift", true, "xcode");
    ASSERT_TRUE(code);
    auto text = quillo::attributedCode(*code);
    EXPECT_EQ(text.string(), "let x = \"a\"");
    ASSERT_GT(text.runs().size(), 1u);
    for (const auto& run : text.runs()) {
        ASSERT_TRUE(run.attributes.font);
        EXPECT_EQ(run.attributes.font->family, "DejaVu Sans Mono");
        EXPECT_EQ(run.attributes.font->pixelSize, 13);
        EXPECT_TRUE(run.attributes.foregroundColor);
    }
    EXPECT_EQ(text.runs()[0].text, "let");
    EXPECT_TRUE(text.runs()[0].attributes.font->isBold);
    EXPECT_EQ(*text.runs()[0].attributes.foregroundColor, quillo::Color::rgb(0x9b, 0x23, 0x93));

    auto plain = quillo::plainCode("x", 0xff1f1f24u);
    ASSERT_EQ(plain.runs().size(), 1u);
    EXPECT_EQ(*plain.runs()[0].attributes.foregroundColor, quillo::Color::rgb(0x1f, 0x1f, 0x24));
}

TEST(CodeHighlighter, LongTextsThatDifferAnywhereAreDifferentEntries) {
    CodeHighlighter highlighter(makeHighlighter(), {});
    std::string text(20000, 'a');
    for (size_t i = 0; i < text.size(); i += 80) text[i] = '\n';
    auto first = highlighter.getHighlight(text, std::nullopt, false);
    for (size_t at : {size_t(5001), size_t(10003), size_t(17777)}) {
        std::string other = text;
        other[at] = 'b';
        auto second = highlighter.getHighlight(other, std::nullopt, false);
        ASSERT_TRUE(second);
        EXPECT_NE(second, first);
        EXPECT_EQ(second->text(), other);
    }
    EXPECT_EQ(highlighter.getHighlight(text, std::nullopt, false), first);
}

// Swift's interpolation is ordinary code, not a fault: its "\(" reads as
// part of the string in both appearances.
TEST(CodeHighlighter, SwiftInterpolationReadsAsPartOfItsString) {
    auto highlighter = makeHighlighter();
    for (const char* theme : {"xcode", "xcode-dark"}) {
        auto code = highlighter->highlight("let s = \"Hi \\(name)!\"\n", "swift", true, theme);
        ASSERT_TRUE(code);
        std::optional<uint32_t> stringColour;
        for (const auto& [text, style] : flatten(*code)) {
            if (text.starts_with("\"Hi")) stringColour = style.argb;
            if (text.find("\\(") == std::string::npos) continue;
            EXPECT_FALSE(style.underline) << theme;
            EXPECT_EQ(std::optional(style.argb), stringColour) << theme;
        }
        EXPECT_TRUE(stringColour) << theme;
    }
}
