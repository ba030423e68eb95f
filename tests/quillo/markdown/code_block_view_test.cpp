#include "quillo/markdown/code_block_view.hpp"

#include <gtest/gtest.h>

#include <QClipboard>
#include <algorithm>
#include <QGuiApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include "platform/core/manual_time.hpp"
#include "quillo/markdown/text_document_view.hpp"
#include "tests/quillo/markdown/text_rows_in_picture.hpp"
#include "tests/support/widgets/pictures.hpp"
#include "tests/support/widgets/widget_test.hpp"

using namespace quillo;
using platform::ui::Appearance;

namespace {

struct CodeBlockView : ::testing::Test {
    CodeBlockView() { quillo::DependencyInjector::registerService(highlighter); }

    std::unique_ptr<MarkdownCodeBlockView> make(std::string code, std::optional<std::string> language) {
        auto view = std::make_unique<MarkdownCodeBlockView>();
        view->setCode(code, std::move(language), platform::ui::isDarkAppearance());
        view->resize(420, view->heightForWidth(420));
        return view;
    }

    // The colour of the code's first character.
    static QColor firstColor(MarkdownCodeBlockView& view) {
        QTextCursor cursor(&view.codeText()->document());
        cursor.setPosition(1);
        return cursor.charFormat().foreground().color();
    }

    platform::ManualTime time;
    std::shared_ptr<CodeHighlighter> highlighter = std::make_shared<CodeHighlighter>();
};

const char* kCode =
    "struct Point {\n"
    "    let x: Double // a very long comment that runs past the box, which scrolls sideways to show it\n"
    "}\n";

}  // namespace

TEST_F(CodeBlockView, ShowsAFileTabOnlyForALanguageWithAPath) {
    for (auto appearance : {Appearance::light, Appearance::dark}) {
        testing_support::ScopedAppearance scoped(appearance);
        auto tabbed = make(kCode, "swift:Sources/Point.swift");
        EXPECT_TRUE(tabbed->showsHeader());
        EXPECT_EQ(tabbed->headerText(), "Sources/Point.swift");
        EXPECT_EQ(tabbed->codeText()->document().toPlainText().toStdString(), dropSingleTrailingLineBreak(kCode));
        testing_support::expectPicture(*tabbed, testing_support::textRowsIn(*tabbed), "tab");

        auto plain = make(kCode, "swift");
        EXPECT_FALSE(plain->showsHeader());
        testing_support::expectPicture(*plain, testing_support::textRowsIn(*plain), "plain");
    }
    auto blank = make("x", "swift: ");
    EXPECT_TRUE(blank->showsHeader());
    EXPECT_EQ(blank->headerText(), "");
}

TEST_F(CodeBlockView, LongLinesScrollSidewaysUnderACopyButtonThatStaysPut) {
    auto view = make(kCode, "swift");
    view->show();
    QTextDocument& document = view->codeText()->document();
    ASSERT_EQ(document.blockCount(), 3);
    // Python and Swift alike keep their indentation: no line wraps.
    for (auto block = document.begin(); block != document.end(); block = block.next()) {
        EXPECT_EQ(block.layout()->lineCount(), 1) << block.text().toStdString();
    }
    auto* bar = view->codeScroller()->horizontalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    const QRect button = view->copyButton()->geometry();
    bar->setValue(bar->maximum());
    EXPECT_EQ(view->copyButton()->geometry(), button);
    EXPECT_EQ(view->codeBox()->width() - button.right() - 1, MarkdownCodeBlockView::kPadding);
    // The box is as tall as the lines and the bar under them.
    EXPECT_GT(view->heightForWidth(420), view->heightForWidth(2000));
    testing_support::expectPicture(*view, testing_support::textRowsIn(*view), "scrolled");
}

TEST_F(CodeBlockView, ALineOverTheLimitShowsCutAndCopiesWhole) {
    const int limit = MarkdownCodeBlockView::kMaxShownLineLength;
    struct Case {
        const char* name;
        std::optional<std::string> language;
    };
    for (const auto& c : {Case{"coloured", "cpp"}, Case{"uncoloured", std::nullopt}}) {
        SCOPED_TRACE(c.name);
        const std::string code = std::string(limit, 'a') + "\n" + std::string(limit + 500, 'b') + "\nint x;\n";
        auto view = make(code, c.language);
        const auto shown = view->codeText()->document().toPlainText().split('\n');
        ASSERT_EQ(shown.size(), 3);
        EXPECT_EQ(shown[0], QString(limit, 'a'));
        EXPECT_EQ(shown[1], QString(limit, 'b') + QChar(0x2026));
        EXPECT_EQ(shown[2], "int x;");
        view->copyButton()->click();
        EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), dropSingleTrailingLineBreak(code));

        // The same when the line arrives piece by piece.
        auto streamed = make("", c.language);
        for (size_t end = 0; end < code.size(); end += 333) streamed->setCode(code.substr(0, end), c.language, false);
        streamed->setCode(code, c.language, false);
        EXPECT_EQ(streamed->codeText()->document().toPlainText(), view->codeText()->document().toPlainText());
    }
}

TEST_F(CodeBlockView, CopyShowsACheckmarkFor1_5Seconds) {
    auto view = make(kCode, "swift");
    view->show();
    view->copyButton()->click();
    EXPECT_TRUE(view->viewModel().didJustCopy().get());
    testing_support::expectPicture(*view, testing_support::textRowsIn(*view), "copied");
    time.advance(platform::seconds(1.5));
    EXPECT_FALSE(view->viewModel().didJustCopy().get());
    // The button sits 20 pt from the box's top and right edges.
    QRect button = view->copyButton()->geometry();
    EXPECT_EQ(button.top(), MarkdownCodeBlockView::kPadding);
    EXPECT_EQ(view->codeBox()->width() - button.right() - 1, MarkdownCodeBlockView::kPadding);
}

TEST_F(CodeBlockView, SwitchingTheAppearanceRecoloursTheCodeAndTheBox) {
    testing_support::ScopedAppearance light(Appearance::light);
    auto view = make("let x = 1", "swift");
    EXPECT_FALSE(view->isDark());
    EXPECT_EQ(firstColor(*view), QColor(0x9b, 0x23, 0x93));
    {
        testing_support::ScopedAppearance dark(Appearance::dark);
        EXPECT_TRUE(view->isDark());
        EXPECT_EQ(firstColor(*view), QColor(0xfc, 0x5f, 0xa3));
    }
    EXPECT_FALSE(view->isDark()) << "and back";
    EXPECT_EQ(firstColor(*view), QColor(0x9b, 0x23, 0x93));
    view->setCode("let x = 1", "swift", true);
    EXPECT_TRUE(view->isDark());
    EXPECT_EQ(firstColor(*view), QColor(0xfc, 0x5f, 0xa3));
    EXPECT_EQ(MarkdownCodeBlockView::boxColor(true), QColor(31, 32, 36));
    view->setCode("let x = 1", "swift", false);
    EXPECT_EQ(firstColor(*view), QColor(0x9b, 0x23, 0x93));
}

TEST_F(CodeBlockView, StreamedCodeKeepsTheCopyFeedback) {
    auto view = make("let", "swift");
    view->copyButton()->click();
    view->setCode("let x", "swift", false);
    view->setCode("let x = 1\n", "swift", false);
    EXPECT_TRUE(view->viewModel().didJustCopy().get());
    EXPECT_EQ(view->codeText()->document().toPlainText(), "let x = 1");
}

TEST_F(CodeBlockView, UncolouredCodeReadsAgainstTheBoxInBothAppearances) {
    for (auto appearance : {Appearance::light, Appearance::dark}) {
        testing_support::ScopedAppearance scoped(appearance);
        auto view = make("some output", "mystery-language");
        bool dark = appearance == Appearance::dark;
        QColor text = firstColor(*view);
        QColor box = MarkdownCodeBlockView::boxColor(dark);
        EXPECT_GT(std::abs(text.lightness() - box.lightness()), 150) << (dark ? "dark" : "light");
        testing_support::expectPicture(*view, testing_support::textRowsIn(*view));
    }
}

TEST_F(CodeBlockView, CodeThatGrowsShowsAsTheWholeCodeWould) {
    std::string code;
    for (int i = 0; code.size() < 12000; ++i) code += "let value" + std::to_string(i) + " = \"text\" // note\n";
    auto streamed = make("", "swift");
    for (size_t end = 0; end < code.size(); end += 97) streamed->setCode(code.substr(0, end), "swift", false);
    streamed->setCode(code, "swift", false);
    auto whole = make(code, "swift");
    QTextDocument& a = streamed->codeText()->document();
    QTextDocument& b = whole->codeText()->document();
    ASSERT_EQ(a.toPlainText(), b.toPlainText());
    for (int position : {1, 5, 2000, 7000, b.characterCount() - 2}) {
        QTextCursor x(&a), y(&b);
        x.setPosition(position);
        y.setPosition(position);
        EXPECT_EQ(x.charFormat().foreground().color(), y.charFormat().foreground().color()) << position;
        EXPECT_EQ(x.charFormat().fontWeight(), y.charFormat().fontWeight()) << position;
    }
}

// Code past the long-code bound is drawn a line at a time: it shows at once
// uncoloured, gets its colours from the worker, keeps them for the part
// that stays while it grows, and cuts an overlong line like short code.
TEST_F(CodeBlockView, LongCodeShowsAtOnceAndGetsItsColoursFromTheWorker) {
    const int limit = MarkdownCodeBlockView::kMaxShownLineLength;
    std::string code = std::string(limit + 10, 'b') + "\n";
    for (int i = 0; code.size() <= MarkdownCodeBlockView::kLongCodeBytes; ++i)
        code += "let value" + std::to_string(i) + " = 1\n";
    const std::string body = dropSingleTrailingLineBreak(code);
    const int lines = static_cast<int>(std::count(body.begin(), body.end(), '\n')) + 1;

    auto view = make(code, "swift");
    EXPECT_EQ(view->codeText(), nullptr);
    auto* shown = view->codeLines();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->lineCount(), lines);
    EXPECT_EQ(shown->shownLine(0), QString(limit, 'b') + QChar(0x2026));
    EXPECT_EQ(shown->shownLine(1), "let value0 = 1");
    EXPECT_EQ(view->heightForWidth(420) >= lines * shown->lineHeight(), true);
    EXPECT_EQ(view->viewModel().highlighted().get(), nullptr);  // not yet coloured

    ASSERT_TRUE(time.runUntil([&] { return view->viewModel().highlighted().get() != nullptr; }));
    auto coloured = view->viewModel().highlighted().get();
    ASSERT_NE(coloured, nullptr);
    EXPECT_TRUE(coloured->hasText(body));
    EXPECT_EQ(shown->lineCount(), lines);

    // Growing: the coloured part stays, the new end is uncoloured until the
    // worker is done.
    view->setCode(code + "let more = 2\n", "swift", platform::ui::isDarkAppearance());
    auto grown = view->viewModel().highlighted().get();
    ASSERT_NE(grown, nullptr);
    EXPECT_TRUE(coloured->isPrefixOf(grown->text()));
    EXPECT_EQ(grown->chunks().back()->text, "\nlet more = 2");
    EXPECT_EQ(shown->lineCount(), lines + 1);
    EXPECT_EQ(shown->shownLine(lines), "let more = 2");
    ASSERT_TRUE(time.runUntil([&] { return view->viewModel().highlighted().get()->hasText(body + "\nlet more = 2"); }));
    EXPECT_NE(view->viewModel().highlighted().get()->chunks().back()->text, "\nlet more = 2");

    view->copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), body + "\nlet more = 2");
    // Its start in a window-sized viewport, as a message list shows it.
    QScrollArea area;
    area.resize(460, 300);
    view->resize(420, view->heightForWidth(420));
    area.setWidget(view.release());
    area.show();
    testing_support::expectPicture(area, testing_support::textRowsIn(area), "long");
}
