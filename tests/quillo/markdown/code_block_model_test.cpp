#include "quillo/markdown/code_block_model.hpp"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include "platform/core/manual_time.hpp"

using namespace quillo;

namespace {

struct CodeBlockModel : ::testing::Test {
    CodeBlockModel() {
        highlighter = std::make_shared<CodeHighlighter>();
        quillo::DependencyInjector::registerService(highlighter);
    }
    platform::ManualTime time;
    std::shared_ptr<CodeHighlighter> highlighter;
};

}  // namespace

TEST(CodeBlockText, DropsOnlyASingleTrailingLineBreak) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"let x = 1\n", "let x = 1"},
        {"let x = 1\r\n", "let x = 1"},
        {"let x = 1\u2028", "let x = 1"},
        {"let x = 1\n\n", "let x = 1\n\n"},
        {"let x = 1\r\n\n", "let x = 1\r\n\n"},
        {"let x = 1", "let x = 1"},
        {"\n", "\n"},
        {"\r\n", "\r\n"},
        {"", ""},
        {"é\n", "é"},
    };
    for (const auto& [code, expected] : cases) EXPECT_EQ(dropSingleTrailingLineBreak(code), expected) << code;
}

TEST(CodeBlockText, HeaderTitleIsWhatFollowsTheLanguagesColon) {
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> cases = {
        {std::nullopt, std::nullopt},
        {"swift", std::nullopt},
        {"swift:Sources/App.swift", "Sources/App.swift"},
        {"swift:", std::nullopt},
        {":Sources/App.swift", std::nullopt},
        {":swift:Sources/App.swift", "Sources/App.swift"},
        {"swift::Sources/App.swift", ":Sources/App.swift"},
        {"swift: ", " "},
    };
    for (const auto& [language, expected] : cases) {
        EXPECT_EQ(headerTitle(language), expected) << language.value_or("(none)");
    }
    EXPECT_EQ(displayedHeaderTitle(" \t"), "");
    EXPECT_EQ(displayedHeaderTitle("  main.swift "), "main.swift");
}

TEST_F(CodeBlockModel, ColoursOnCreationAndAsksWithTheWholeLanguage) {
    MarkdownCodeBlockViewModel model("let x = 1\n", "swift:Sources/App.swift", true);
    EXPECT_EQ(model.text(), "let x = 1");
    ASSERT_TRUE(model.highlighted().get());
    EXPECT_EQ(model.highlighted().get(), highlighter->getHighlight("let x = 1", std::nullopt, true));
    EXPECT_EQ(model.headerTitle(), "Sources/App.swift");
}

TEST_F(CodeBlockModel, AFailedColouringKeepsWhatWasShown) {
    MarkdownCodeBlockViewModel unknown("fn main()", "mystery", false);
    EXPECT_EQ(unknown.highlighted().get(), nullptr);

    MarkdownCodeBlockViewModel model("let x = 1", "swift", false);
    auto light = model.highlighted().get();
    ASSERT_TRUE(light);
    model.highlight(true);
    EXPECT_NE(model.highlighted().get(), light);
    EXPECT_EQ(model.highlighted().get(), highlighter->getHighlight("let x = 1", "swift", true));
    EXPECT_NE(model.plainTextColor(true), model.plainTextColor(false));
}

TEST_F(CodeBlockModel, CopyPutsTheCodeOnTheClipboardAndShowsFeedbackFor1_5Seconds) {
    MarkdownCodeBlockViewModel model("print(1)\n", "swift", false);
    std::vector<bool> shown;
    auto subscription = model.didJustCopy().sinkChanges([&](bool value) { shown.push_back(value); });

    model.copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "print(1)");
    EXPECT_TRUE(model.didJustCopy().get());
    time.advance(platform::seconds(1.0));
    model.copy();  // does not move the end of the first feedback
    time.advance(platform::seconds(0.49));
    EXPECT_TRUE(model.didJustCopy().get());
    time.advance(platform::seconds(0.01));
    EXPECT_FALSE(model.didJustCopy().get());
    time.advance(platform::seconds(1.0));
    EXPECT_EQ(shown, (std::vector<bool>{true, true, false, false}));
}

TEST_F(CodeBlockModel, NewCodeKeepsTheFeedbackAndAGoneModelIsNotTouched) {
    auto model = std::make_unique<MarkdownCodeBlockViewModel>("let a", "swift", false);
    model->copy();
    model->setCode("let a = 1", "swift", false);
    EXPECT_TRUE(model->didJustCopy().get());
    EXPECT_EQ(model->highlighted().get(), highlighter->getHighlight("let a = 1", "swift", false));
    model.reset();
    time.advance(platform::seconds(2));  // the pending reset finds the model gone
}
