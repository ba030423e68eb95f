// The panel's pure rules: dedenting the predicted lines, the state table,
// the source-file extensions and the panel's frame over the editor.
#include <gtest/gtest.h>

#include "quillo/autocomplete/panel_state.hpp"
#include "quillo/autocomplete/panel_window.hpp"
#include "quillo/autocomplete/source_code_files.hpp"

namespace quillo {
namespace {

std::vector<std::string> texts(const std::vector<AttributedString>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) out.push_back(line.string());
    return out;
}

TEST(DedentLines, RemovesTheCommonSpacesOfLinesWithContent) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"four and six, final newline", "    a\n      b\n", {"a", "  b", ""}},
        {"a tab is not indentation", "\tx\n  y", {"\tx", "  y"}},
        {"empty lines take no part", "  a\n\n  b", {"a", "", "b"}},
        {"a short line of spaces stays", "    a\n  \n    b", {"a", "  ", "b"}},
        {"spaces only stay", "  \n   \n", {"  ", "   ", ""}},
        {"CR LF is one separator", "  a\r\n  b", {"a", "b"}},
        {"every newline kind", "  a\r  b\v  c\f  d\xC2\x85  e\xE2\x80\xA8  f\xE2\x80\xA9  g",
         {"a", "b", "c", "d", "e", "f", "g"}},
        {"empty text", "", {""}},
        {"wide characters keep their place", "  \xC3\xA9t\xC3\xA9\n    \xF0\x9F\x91\x8D", {"\xC3\xA9t\xC3\xA9", "  \xF0\x9F\x91\x8D"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(texts(dedentLines(AttributedString(c.text))), c.lines) << c.name;
    }
}

TEST(DedentLines, KeepsTheColourOfEveryCharacterAndFallsBackWhenTheCharactersDiffer) {
    TextAttributes keyword;
    keyword.foregroundColor = Color::rgb(200, 0, 100);
    AttributedString text("  ");
    text.append("let", keyword);
    text.append(" x\n  y");
    auto lines = dedentLines(text, text.string());
    ASSERT_EQ(texts(lines), (std::vector<std::string>{"let x", "y"}));
    ASSERT_FALSE(lines[0].runs().empty());
    EXPECT_EQ(lines[0].runs()[0].text, "let");
    EXPECT_EQ(lines[0].runs()[0].attributes, keyword);

    // A highlighter that dropped or changed characters: the plain text wins,
    // and nothing is sliced out of bounds.
    AttributedString shorter("  le", keyword);
    EXPECT_EQ(texts(dedentLines(shorter, "  let x\n  y")), (std::vector<std::string>{"let x", "y"}));
}

TEST(PanelStateTable, FirstConditionThatHoldsChoosesWhatShows) {
    using S = ExtensionMenuButtonStatus;
    PanelInputs ready;
    ready.isAutocompleteEnabledForCurrentFile = true;
    ready.hasActiveFile = true;
    ready.haveApiKey = true;
    ready.extensionMenuButtonStatus = S::enabled;
    auto with = [&](auto change) {
        PanelInputs in = ready;
        change(in);
        return in;
    };
    struct Case {
        const char* name;
        PanelInputs inputs;
        int row;
        PanelContent content;
        std::vector<std::string> printed;
    };
    const std::string p = "AutocompletePanelView ";
    const std::vector<Case> cases = {
        {"forceHide over lines", with([](auto& i) { i.forceHide = true; i.hasLines = true; }), 1, PanelContent::nothing,
         {p + "forceHide"}},
        {"no decision, a file", with([](auto& i) { i.isAutocompleteEnabledForCurrentFile.reset(); }), 2,
         PanelContent::authorizationPrompt, {p + "m"}},
        {"no decision, no file",
         with([](auto& i) { i.isAutocompleteEnabledForCurrentFile.reset(); i.hasActiveFile = false; }), 2,
         PanelContent::nothing, {p + "m"}},
        {"no decision, Kate's title names no folder",
         with([](auto& i) {
             i.isAutocompleteEnabledForCurrentFile.reset();
             i.hasActiveFile = false;
             i.titleNamesNoFolder = true;
         }),
         2, PanelContent::showPathMessage, {p + "m"}},
        {"refused hides lines", with([](auto& i) { i.isAutocompleteEnabledForCurrentFile = false; i.hasLines = true; }),
         3, PanelContent::nothing, {p + "b", p + "l"}},
        {"no key over everything",
         with([](auto& i) { i.haveApiKey = false; i.extensionMenuButtonStatus = S::disabled; i.hasLines = true; }), 4,
         PanelContent::setupPrompt, {p + "b", p + "b"}},
        {"disabled over lines", with([](auto& i) { i.extensionMenuButtonStatus = S::disabled; i.hasLines = true; }), 5,
         PanelContent::relaunchXcodeMessage, {p + "b", p + "d"}},
        {"not installed", with([](auto& i) { i.extensionMenuButtonStatus = S::extensionNotInstalled; }), 6,
         PanelContent::extensionNotEnabledMessage, {p + "b", p + "e"}},
        {"waiting falls through to lines",
         with([](auto& i) { i.extensionMenuButtonStatus = S::waiting; i.hasLines = true; i.hasErrorText = true; }), 7,
         PanelContent::predictionLines, {p + "b", p + "g"}},
        {"error over delay", with([](auto& i) { i.hasErrorText = true; i.showCompletionDelayedMessage = true; }), 8,
         PanelContent::errorNotice, {p + "b", p + "i"}},
        {"delay", with([](auto& i) { i.showCompletionDelayedMessage = true; }), 9, PanelContent::delayedNotice,
         {p + "b", p + "j"}},
        {"idle", ready, 10, PanelContent::nothing, {p + "b", p + "k"}},
    };
    for (const auto& c : cases) {
        auto state = choosePanelState(c.inputs);
        EXPECT_EQ(state.row, c.row) << c.name;
        EXPECT_EQ(state.content, c.content) << c.name;
        EXPECT_EQ(state.printed, c.printed) << c.name;
    }
}

TEST(SourceCodePathExtension, TheSourceExtensionsExactlyAndNothingElse) {
    for (const char* ext : {"mm", "m", "c", "cpp", "cc", "cxx", "h", "hpp", "hxx", "hh", "swift", "json", "xml", "html",
                            "css", "js", "md", "yaml", "yml", "sh", "py"}) {
        EXPECT_TRUE(isSourceCodePathExtension(std::string("/p/file.") + ext)) << ext;
    }
    for (const char* path : {"/p/file.SWIFT", "/p/file.swiftx", "/p/file.txt", "/p/Makefile", "/p.swift/file",
                             "/p/file.", "/p/archive.tar.gz"}) {
        EXPECT_FALSE(isSourceCodePathExtension(path)) << path;
    }
}

// The panel's bottom-right corner sits 6 inside the editor's right edge and
// 10 above its bottom, unless that would leave the screen's available area:
// then it moves up or left into it.
TEST(PanelFrame, AgainstTheEditorsBottomRightAndInsideTheAvailableArea) {
    const QRect screen(0, 0, 1366, 768);
    const QSize box(300, 160);
    struct Case {
        const char* what;
        QRect editor;
        QRect available;
        QRect frame;
    };
    for (const auto& c : {
             Case{"inside the screen", QRect(100, 50, 800, 600), screen, QRect(594, 480, 300, 160)},
             Case{"bottom 180 below the screen", QRect(100, 50, 800, 898), screen, QRect(594, 608, 300, 160)},
             Case{"right edge past the screen", QRect(900, 50, 800, 600), screen, QRect(1066, 480, 300, 160)},
             Case{"above and left of the screen", QRect(-900, -700, 800, 600), screen, QRect(0, 0, 300, 160)},
             Case{"under a top bar, on a second screen", QRect(1400, -100, 500, 200), QRect(1366, 32, 1920, 1048),
                  QRect(1594, 32, 300, 160)},
             Case{"a narrow editor", QRect(400, 0, 200, 300), screen, QRect(294, 130, 300, 160)},
         }) {
        EXPECT_EQ(panelFrame(c.editor, box, c.available), c.frame) << c.what;
    }
}

}  // namespace
}  // namespace quillo
