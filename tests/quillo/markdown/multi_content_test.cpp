#include "quillo/markdown/multi_content.hpp"

#include <gtest/gtest.h>

#include "quillo/markdown/link_policy.hpp"

namespace {

using quillo::AttributedString;
using quillo::Font;
using quillo::MultiContent;
using quillo::TextAttributes;
using IMC = quillo::InlineMarkupContent;

IMC text(const char* s) { return IMC::Text{s}; }

std::vector<MultiContent> runs(const std::vector<IMC>& contents, TextAttributes base = {}) {
    return quillo::MultiContentParser::merge(quillo::MultiContentParser::parse(contents, base));
}

TextAttributes withFont(Font font) {
    TextAttributes a;
    a.font = font;
    return a;
}

TextAttributes linked(const char* url, std::optional<std::string> title = std::nullopt) {
    TextAttributes a;
    a.link = url;
    a.alternateDescription = std::move(title);
    return a;
}

}  // namespace

TEST(MultiContentParser, stylesNestAndLandOnTheTextTheyCover) {
    TextAttributes struck;
    struck.strikethrough = true;
    TextAttributes symbol;
    symbol.backgroundColor = quillo::grayOverlay();
    TextAttributes italicStruckLinked = linked("https://a.example");
    italicStruckLinked.font = Font::body().italic();
    italicStruckLinked.strikethrough = true;

    struct Case {
        const char* name;
        std::vector<IMC> contents;
        TextAttributes base;
        std::vector<MultiContent> expected;
    };
    const std::vector<Case> cases = {
        {"empty", {}, {}, {}},
        {"only breaks", {IMC::SoftBreak{}, IMC::LineBreak{}}, {}, {}},
        {"bold middle",
         {text("a "), IMC::Strong{{text("b")}}, text(" c")},
         {},
         {AttributedString("a ") + AttributedString("b", withFont(Font::body().bold())) + AttributedString(" c")}},
        {"bold italic of body", {IMC::Emphasis{{IMC::Strong{{text("x")}}}}}, {},
         {AttributedString("x", withFont(Font::body().italic().bold()))}},
        {"bold italic of base", {IMC::Emphasis{{IMC::Strong{{text("x")}}}}}, withFont(Font::title()),
         {AttributedString("x", withFont(Font::title().italic().bold()))}},
        {"inline code", {IMC::InlineCode{"let"}}, withFont(Font::title2()),
         {AttributedString("`let`", withFont(Font::title2().bold()))}},
        {"bad link removes the outer one",
         {IMC::Link{"https://outer.example", std::nullopt, {IMC::Link{"not a url", std::nullopt, {text("x")}}}}},
         {},
         {AttributedString("x")}},
        {"link without destination keeps outer attributes",
         {IMC::Link{std::nullopt, "T", {text("x")}}}, {}, {AttributedString("x")}},
        {"link title", {IMC::Link{"https://a.example", "T", {text("x")}}}, {},
         {AttributedString("x", linked("https://a.example", "T"))}},
        {"nested styles in a link",
         {IMC::Link{"https://a.example", std::nullopt, {IMC::Strikethrough{{IMC::Emphasis{{text("x")}}}}}}}, {},
         {AttributedString("x", italicStruckLinked)}},
        {"strikethrough", {IMC::Strikethrough{{text("s")}}}, {}, {AttributedString("s", struck)}},
        {"symbol link", {IMC::SymbolLink{std::nullopt}, IMC::SymbolLink{"Foo"}}, {}, {AttributedString("Foo", symbol)}},
        {"soft break joins with nothing", {text("a"), IMC::SoftBreak{}, text("b")}, {}, {AttributedString("ab")}},
        {"image splits text",
         {text("a"), IMC::Image{"alt", "https://i.example/p.png"}, text("b")},
         {},
         {AttributedString("a"), MultiContent::Image{"alt", "https://i.example/p.png", std::nullopt},
          AttributedString("b")}},
        {"image and html in a link carry it",
         {IMC::Link{"https://a.example", std::nullopt,
                    {IMC::Image{"alt", std::nullopt}, IMC::InlineHTML{"<span>x</span>"}}}},
         {},
         {MultiContent::Image{"alt", std::nullopt, "https://a.example"},
          MultiContent::InlineHTML{"<span>x</span>", "https://a.example"}}},
        {"inline attributes pass through", {IMC::InlineAttributes{"anything", {text("x")}}}, withFont(Font::title3()),
         {AttributedString("x", withFont(Font::title3()))}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runs(c.contents, c.base), c.expected) << c.name;
    }
}

TEST(MultiContentParser, simpleHtmlTagsStyleTheirTextInline) {
    auto html = [](const char* s) { return IMC::InlineHTML{s}; };
    auto styled = [](auto change) {
        TextAttributes a;
        change(a);
        return a;
    };
    const TextAttributes bold = withFont(Font::body().bold());
    const TextAttributes italic = withFont(Font::body().italic());
    const TextAttributes boldItalic = withFont(Font::body().bold().italic());
    const TextAttributes mono = withFont(Font::monospaced(Font::body().pixelSize));
    const TextAttributes sub = styled([](TextAttributes& a) { a.baseline = TextAttributes::Baseline::subscript; });
    const TextAttributes sup = styled([](TextAttributes& a) { a.baseline = TextAttributes::Baseline::superscript; });

    struct Case {
        const char* name;
        std::vector<IMC> contents;
        std::vector<MultiContent> expected;
    };
    const Case cases[] = {
        {"keys", {text("Inline "), html("<kbd>"), text("Ctrl"), html("</kbd>"), text("+"), html("<kbd>"), text("C"), html("</kbd>")},
         {AttributedString("Inline ") + AttributedString("Ctrl", mono) + AttributedString("+") +
          AttributedString("C", mono)}},
        {"bold", {html("<b>"), text("x"), html("</b>"), text("y")}, {AttributedString("x", bold) + AttributedString("y")}},
        {"italic, upper case", {html("<I>"), text("x"), html("</I >")}, {AttributedString("x", italic)}},
        {"code", {html("<code>"), text("x"), html("</code>")}, {AttributedString("x", mono)}},
        {"sub and sup", {text("H"), html("<sub>"), text("2"), html("</sub>"), text("O"), html("<sup>"), text("n"), html("</sup>")},
         {AttributedString("H") + AttributedString("2", sub) + AttributedString("O") + AttributedString("n", sup)}},
        {"nested", {html("<b>"), html("<i>"), text("x"), html("</i>"), text("y"), html("</b>")},
         {AttributedString("x", boldItalic) + AttributedString("y", bold)}},
        {"a closing tag ends what opened after it", {html("<b>"), text("a"), html("<i>"), text("b"), html("</b>"), text("c")},
         {AttributedString("a", bold) + AttributedString("b", boldItalic) + AttributedString("c")}},
        {"unclosed lasts to the end", {html("<b>"), text("x"), text("y")}, {AttributedString("xy", bold)}},
        {"a stray closing tag does nothing", {html("</b>"), text("x")}, {AttributedString("x")}},
        {"inside a strong node only", {IMC::Strong{{html("<i>"), text("x")}}, text("y")},
         {AttributedString("x", boldItalic) + AttributedString("y")}},
        {"tags that show nothing take no run",
         {html("<span>"), text("x"), html("</span>"), html("<!-- note -->"), html("<img src=\"https://i.example/p.png\">"),
          html("<b class=\"k\">"), text("y")},
         {AttributedString("xy")}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runs(c.contents), c.expected) << c.name;
    }
    EXPECT_TRUE(quillo::MultiContentParser::breaksLine("<br>"));
    EXPECT_TRUE(quillo::MultiContentParser::breaksLine("<BR />"));
    EXPECT_FALSE(quillo::MultiContentParser::breaksLine("<b>"));
}

TEST(MultiContentParser, mergeJoinsOnlyAdjacentTextRuns) {
    std::vector<MultiContent> input = {AttributedString("a"), AttributedString("b", withFont(Font::title())),
                                       MultiContent::InlineHTML{"<i>", std::nullopt}, AttributedString("c"),
                                       AttributedString("d")};
    const auto merged = quillo::MultiContentParser::merge(input);
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0], MultiContent(AttributedString("a") + AttributedString("b", withFont(Font::title()))));
    EXPECT_EQ(merged[2], MultiContent(AttributedString("cd")));
    EXPECT_TRUE(quillo::MultiContentParser::merge({}).empty());
}

TEST(LinkPolicy, parsesURLsAndOpensOnlyWebAndMail) {
    struct Case {
        const char* address;
        bool parses;
        bool opens;
        bool loadsImage;
    };
    const Case cases[] = {
        {"https://example.com/a?b=c#d", true, true, true},
        {"http://example.com", true, true, false},
        {"HTTPS://Example.com/%20x", true, true, true},
        {"mailto:someone@example.com", true, true, false},
        {"mailto:", true, false, false},
        {"file:///etc/passwd", true, false, false},
        {"javascript:alert(1)", true, false, false},
        {"ftp://example.com", true, false, false},
        {"relative/path.png", true, false, false},
        {"https:///no-host", true, false, false},
        {"not a url", false, false, false},
        {"https://a.example/%zz", false, false, false},
        {"https://a.example/<x>", false, false, false},
        {"1http://x", false, false, false},
        {"", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quillo::LinkPolicy::parseURL(c.address).has_value(), c.parses) << c.address;
        EXPECT_EQ(quillo::LinkPolicy::mayOpen(c.address), c.opens) << c.address;
        EXPECT_EQ(quillo::LinkPolicy::mayLoadImage(c.address), c.loadsImage) << c.address;
    }
}
