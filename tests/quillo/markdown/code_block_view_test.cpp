#include "quillo/markdown/code_block_view.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QTest>
#include <algorithm>
#include <QGuiApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>

#include "platform/core/manual_time.hpp"
#include "quillo/markdown/code_lines_view.hpp"
#include "quillo/markdown/qt_text.hpp"
#include "quillo/markdown/text_document_view.hpp"
#include "tests/quillo/markdown/image_test_support.hpp"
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
        built(*view);
        view->resize(420, view->heightForWidth(420));
        return view;
    }

    // Code near the long-code bound is laid out over a few turns.
    static void built(MarkdownCodeBlockView& view) {
        EXPECT_TRUE(testing_support::pumpUntil([&] { return view.isBuilt(); }));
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
        built(*streamed);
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
    built(*streamed);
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
    // The grown text is all there at once; the worker's colours for its end
    // come later.
    EXPECT_TRUE(view->viewModel().highlighted().get()->hasText(body + "\nlet more = 2"));
    ASSERT_TRUE(time.runUntil([&] {
        const auto highlighted = view->viewModel().highlighted().get();
        return highlighted->hasText(body + "\nlet more = 2") && highlighted->chunks().back()->text != "\nlet more = 2";
    }));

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

// Long code is selected with the mouse as short code is: a drag over some
// lines shows them selected and copies them as shown.
TEST_F(CodeBlockView, LongCodeIsSelectedWithTheMouseAndCopied) {
    std::string code;
    for (int i = 0; code.size() <= MarkdownCodeBlockView::kLongCodeBytes; ++i)
        code += "let value" + std::to_string(i) + " = 1\n";
    for (auto appearance : {Appearance::light, Appearance::dark}) {
        testing_support::ScopedAppearance scoped(appearance);
        QScrollArea area;
        area.resize(460, 300);
        auto* view = make(code, "swift").release();
        area.setWidget(view);
        area.show();
        auto* lines = view->codeLines();
        ASSERT_NE(lines, nullptr);
        QApplication::processEvents();
        const int h = lines->lineHeight();
        const auto x = [&](int line, int column) {
            QTextLayout layout(lines->shownLine(line), toQFont(Font::monospaced(kCodeFontPixelSize)));
            layout.beginLayout();
            QTextLine text = layout.createLine();
            layout.endLayout();
            return int(text.cursorToX(column)) + 1;
        };
        const auto mouse = [&](QEvent::Type type, QPoint at, Qt::MouseButtons held) {
            QMouseEvent event(type, at, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held, Qt::NoModifier);
            QApplication::sendEvent(lines, &event);
        };
        // From "value1" on line 1 to "value3" on line 3, included.
        mouse(QEvent::MouseButtonPress, QPoint(x(1, 4), h + h / 2), Qt::LeftButton);
        mouse(QEvent::MouseMove, QPoint(x(2, 2), 2 * h + h / 2), Qt::LeftButton);
        mouse(QEvent::MouseMove, QPoint(x(3, 9), 3 * h + h / 2), Qt::LeftButton);
        mouse(QEvent::MouseButtonRelease, QPoint(x(3, 9), 3 * h + h / 2), Qt::NoButton);
        EXPECT_EQ(lines->selectedText(), "value1 = 1\nlet value2 = 1\nlet value");
        QTest::keySequence(lines, QKeySequence::Copy);
        EXPECT_EQ(QGuiApplication::clipboard()->text(), "value1 = 1\nlet value2 = 1\nlet value");

        // The selection shows: line 2 is on the highlight colour.
        const QImage picture = area.grab().toImage();
        const QRect line2(lines->mapTo(&area, QPoint(0, 2 * h)), QSize(x(2, 14), h));
        const QColor highlight = lines->palette().color(QPalette::Highlight);
        int highlighted = 0;
        for (int py = line2.top(); py <= line2.bottom(); ++py)
            for (int px = line2.left(); px <= line2.right(); ++px) highlighted += QColor(picture.pixel(px, py)) == highlight;
        EXPECT_GT(highlighted, line2.width() * line2.height() / 3) << "the selected line is not drawn selected";
        // The lines not selected read as before (the selection's colours
        // are the palette's).
        auto rows = testing_support::textRowsIn(area);
        std::erase_if(rows, [&](const auto& row) {
            return row.rect.intersects(QRect(lines->mapTo(&area, QPoint(0, h)), QSize(lines->width(), 3 * h)));
        });
        testing_support::expectPicture(area, rows, "selected");
    }
}

// The copy button stands beside the code: a first line as wide as the code
// area ends left of the button, wherever the code is scrolled.
TEST_F(CodeBlockView, TheCopyButtonNeverCoversTheCode) {
    for (auto appearance : {Appearance::light, Appearance::dark}) {
        testing_support::ScopedAppearance scoped(appearance);
        auto view = make(kCode, "swift");
        view->show();
        QApplication::processEvents();
        const QRect button = view->copyButton()->geometry();
        auto* viewport = view->codeScroller()->viewport();
        const QRect code(viewport->mapTo(view->codeBox(), QPoint()), viewport->size());
        EXPECT_FALSE(code.intersects(button)) << "code runs under the copy button";
        EXPECT_EQ(button.top(), MarkdownCodeBlockView::kPadding);
        EXPECT_EQ(view->codeBox()->width() - button.right() - 1, MarkdownCodeBlockView::kPadding);
        // A first line as wide as the code area is drawn whole.
        const QFont font = toQFont(Font::monospaced(kCodeFontPixelSize));
        std::string first = "x";
        while (QFontMetrics(font).horizontalAdvance(QString::fromStdString(first + "x")) <= viewport->width() - 2)
            first += "x";
        view->setCode(first + "\nlet y = 2\n", "swift", appearance == Appearance::dark);
        view->resize(420, view->heightForWidth(420));
        QApplication::processEvents();
        EXPECT_EQ(view->codeScroller()->horizontalScrollBar()->maximum(), 0) << "the line is cut";
        const int lineEnd = code.left() + QFontMetrics(font).horizontalAdvance(QString::fromStdString(first));
        EXPECT_LT(lineEnd, button.left()) << "the first line ends under the copy button";
        testing_support::expectPicture(*view, testing_support::textRowsIn(*view), "wide first line");
    }
}

// A code block made in the dark and shown in the light after a switch draws
// its scroll bar as one made in the light does.
TEST_F(CodeBlockView, AScrollBarFollowsTheAppearanceSwitchedLive) {
    std::unique_ptr<MarkdownCodeBlockView> switched;
    {
        testing_support::ScopedAppearance dark(Appearance::dark);
        switched = make(kCode, "swift");
        switched->show();
        QApplication::processEvents();
    }
    testing_support::ScopedAppearance light(Appearance::light);
    auto fresh = make(kCode, "swift");
    fresh->show();
    QApplication::processEvents();
    auto* a = switched->codeScroller()->horizontalScrollBar();
    auto* b = fresh->codeScroller()->horizontalScrollBar();
    ASSERT_TRUE(a->isVisible() && b->isVisible());
    ASSERT_EQ(a->size(), b->size());
    EXPECT_EQ(a->palette().color(QPalette::Window), b->palette().color(QPalette::Window));
    EXPECT_EQ(a->palette().color(QPalette::Button), b->palette().color(QPalette::Button));
    EXPECT_EQ(a->grab().toImage(), b->grab().toImage()) << "the scroll bar keeps its dark colours";
    testing_support::expectPicture(*switched, testing_support::textRowsIn(*switched), "switched to light");
}
