#include "quillo/markdown/html_sanitizer.hpp"

#include <gtest/gtest.h>

#include <QTextDocument>

using quillo::sanitizeHtml;

TEST(HtmlSanitizer, KeepsTheWhitelistWithoutAttributes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<b>bold</b> and <i>it</i>", "<b>bold</b> and <i>it</i>"},
        {"<P CLASS=\"x\" style=\"color:red\">para</P>", "<p>para</p>"},
        {"x<sup>2</sup> H<sub>2</sub>O <kbd>Ctrl</kbd>", "x<sup>2</sup> H<sub>2</sub>O <kbd>Ctrl</kbd>"},
        {"<ul><li>a</li></ul><ol><li>b</li></ol>", "<ul><li>a</li></ul><ol><li>b</li></ol>"},
        {"<h2 id=\"t\">Title</h2><code>x</code>", "<h2>Title</h2><code>x</code>"},
        {"a<br>b<br/>c</br>", "a<br>b<br>c"},
        {"<del>old</del> <strike>older</strike>", "<s>old</s> <s>older</s>"},
    };
    for (const auto& [html, expected] : cases) EXPECT_EQ(sanitizeHtml(html), expected) << html;
}

TEST(HtmlSanitizer, RemovesWhatCouldRunLoadOrHide) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a<script>alert(1)</script>b", "ab"},
        {"a<SCRIPT type=x>document.write('<b>')</ScRiPt >b", "ab"},
        {"a<script>never closed <b>x</b>", "a"},
        {"<style>body{display:none}</style>text", "text"},
        {"<head><title>T</title><meta x></head>body", "body"},
        {"<img src=\"file:///etc/passwd\" onerror=\"alert(1)\">after", "after"},
        {"<b onclick=\"steal()\" onmouseover='x'>hi</b>", "<b>hi</b>"},
        {"<blink>kept</blink> <custom-tag a=1>too</custom-tag>", "kept too"},
        {"<table><tr><td>cell</td></tr></table>", "cell"},
        {"<!-- hidden --><!DOCTYPE html>shown", "shown"},
        {"<iframe src=\"https://x\"></iframe>y", "y"},
        {"text <b", "text "},
    };
    for (const auto& [html, expected] : cases) EXPECT_EQ(sanitizeHtml(html), expected) << html;
}

TEST(HtmlSanitizer, LinksPassTheLinkPolicyAndTextStaysText) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<a href=\"https://example.com/?a=1&amp;b=2\" target=_blank>x</a>",
         "<a href=\"https://example.com/?a=1&amp;b=2\">x</a>"},
        {"<a href=\"javascript:alert(1)\">x</a>", "x"},
        {"<a href=\"java&#x09;script&#58;alert(1)\">x</a>", "x"},
        {"<a href=\" https://x.org/\">x</a>", "<a href=\"https://x.org/\">x</a>"},
        {"<a href='https://a.b/\"><script>'>x</a>", "x"},
        {"<a href=\"mailto:me@example.com\">mail</a> <a href=\"file:///etc/passwd\">f</a>",
         "<a href=\"mailto:me@example.com\">mail</a> f"},
        {"<a>no address</a>", "no address"},
        {"a < b && c > d", "a &lt; b &amp;&amp; c &gt; d"},
        {"&nbsp;&#169;&#x1F600;&bogus", "&nbsp;&#169;&#x1F600;&amp;bogus"},
    };
    for (const auto& [html, expected] : cases) EXPECT_EQ(sanitizeHtml(html), expected) << html;
}

TEST(HtmlSanitizer, OneLinkIsOpenAtATimeAndShowsItsDirectionControls) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        // A refused link left open must not take the next link's end.
        {"<a href=\"javascript:x()\">bad <a href=\"https://ok.example/\">good</a> after",
         "bad <a href=\"https://ok.example/\">good</a> after"},
        {"<a href=\"https://a.example/\">one <a href=\"https://b.example/\">two</a> after",
         "<a href=\"https://a.example/\">one </a><a href=\"https://b.example/\">two</a> after"},
        {"<a href=\"https://a.example/\">one <a href=\"javascript:x()\">two</a> after",
         "<a href=\"https://a.example/\">one </a>two after"},
        {"<a>no address <a href=\"https://ok.example/\">ok</a></a> after", "no address <a href=\"https://ok.example/\">ok</a> after"},
        {"</a>stray", "stray"},
        {"<a href=\"https://a.example/\">gpj.\u202Eexe</a> \u202E", "<a href=\"https://a.example/\">gpj.&lt;U+202E&gt;exe</a> \u202E"},
        {"<a href=\"https://a.example/\">x&#x2066;y&#8238;z&#169;</a>",
         "<a href=\"https://a.example/\">x&lt;U+2066&gt;y&lt;U+202E&gt;z&#169;</a>"},
    };
    for (const auto& [html, expected] : cases) EXPECT_EQ(sanitizeHtml(html), expected) << html;
}

// Elements nest at most 32 deep; deeper tags go with their closing tags and
// their text stays; paragraphs and list items, which end at their next
// sibling, do not count.
TEST(HtmlSanitizer, NestingIsCutAtItsDepth) {
    auto nested = [](const std::string& tag, int depth) {
        std::string open, close;
        for (int i = 0; i < depth; ++i) {
            open += "<" + tag + ">";
            close += "</" + tag + ">";
        }
        return std::make_pair(open, close);
    };
    const auto [open32, close32] = nested("b", 32);
    const auto [open33, close33] = nested("b", 33);
    const auto [open10000, close10000] = nested("b", 10000);
    std::string p40;
    for (int i = 0; i < 40; ++i) p40 += "<p>" + std::to_string(i);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {open32 + "deep" + close32, open32 + "deep" + close32},
        {open33 + "deep" + close33, open32 + "deep" + close32},
        {open10000 + "deep" + close10000, open32 + "deep" + close32},
        // After the cut, the depth is free again.
        {open33 + "x" + close33 + "<i>y</i>", open32 + "x" + close32 + "<i>y</i>"},
        {p40 + "text", p40 + "text"},
    };
    for (const auto& [html, expected] : cases) EXPECT_EQ(sanitizeHtml(html), expected) << html.size();
    // Mixed names deeper than the cut keep their text.
    const auto [openU, closeU] = nested("u", 32);
    EXPECT_EQ(sanitizeHtml(openU + "<b><i>t</i></b>" + closeU), openU + "t" + closeU);
}

namespace {

struct Shown {
    QString text;
    int blocks = 0;
};

// What Qt's rich-text import shows of some HTML.
Shown shownByQt(const std::string& html) {
    QTextDocument document;
    document.setHtml(QString::fromStdString(html));
    return {document.toPlainText(), document.blockCount()};
}

// Every div as the paragraph Qt gets for it, none left out.
std::string asParagraphs(std::string html) {
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"<div>", "<p>"}, {"</div>", "</p>"}}) {
        for (size_t at = html.find(from); at != std::string::npos; at = html.find(from, at + to.size()))
            html.replace(at, from.size(), to);
    }
    return html;
}

// Divs nested `depth` deep around "deep", with `gap` after each tag and,
// when asked, a text of each level's own.
std::string nestedDivs(int depth, const std::string& gap, bool texts) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
        open += "<div>" + gap + (texts ? "t" + std::to_string(i) : "");
        close = "</div>" + gap + (texts ? "u" + std::to_string(i) : "") + close;
    }
    return open + "deep" + close;
}

}  // namespace

// Qt shows nothing for a paragraph tag that opens or closes an empty
// paragraph: a run of them, as deeply nested divs give, is written once, and
// what shows (text and blocks) is what every tag written would show.
TEST(HtmlSanitizer, ARunOfEmptyParagraphsIsWrittenOnceAndShowsTheSame) {
    const std::string cases[] = {
        nestedDivs(3, "", true),
        nestedDivs(40, "", true),
        nestedDivs(2000, "", false),
        nestedDivs(2000, "\n", false),
        nestedDivs(200, " ", true),
        "<div></div><div>a</div><div></div>",
        "<p>a</p><p></p><p>b</p>",
        "<div><b></b><div>x</div></div>",
        "<pre>a<div> <div>b</div> </div>c</pre>",
        "<ul><li><div><div>x</div></div></li></ul>",
        "<div><div><a href=\"https://example.com\">link</a></div></div>",
    };
    for (const auto& html : cases) {
        const Shown written = shownByQt(sanitizeHtml(html));
        const Shown whole = shownByQt(asParagraphs(html));
        EXPECT_EQ(written.text, whole.text) << html.substr(0, 60);
        EXPECT_EQ(written.blocks, whole.blocks) << html.substr(0, 60);
    }
    // 550 KB of nested divs come to one paragraph.
    EXPECT_EQ(sanitizeHtml(nestedDivs(50'000, "", false)), "<p>deep</p>");
    EXPECT_EQ(sanitizeHtml(nestedDivs(2000, "\n", false)).find("<p>\n<p>"), std::string::npos);
}
