#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QFontInfo>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <future>
#include <utility>

#include "platform/core/manual_time.hpp"
#include "platform/ui/symbols.hpp"
#include "quillo/markdown/qt_text.hpp"
#include "quillo/markdown/block_quote_view.hpp"
#include "quillo/markdown/block_stack.hpp"
#include "quillo/markdown/code_block_view.hpp"
#include "quillo/markdown/custom_markdown_view.hpp"
#include "quillo/markdown/document_parser.hpp"
#include "quillo/markdown/directive_views.hpp"
#include "quillo/markdown/heading_view.hpp"
#include "quillo/markdown/html_view.hpp"
#include "quillo/markdown/image_loader.hpp"
#include "quillo/markdown/image_view.hpp"
#include "quillo/markdown/inline_markup_content_view.hpp"
#include "quillo/markdown/link_opening.hpp"
#include "quillo/markdown/link_view.hpp"
#include "quillo/markdown/list_views.hpp"
#include "quillo/markdown/markdown_view_parser.hpp"
#include "quillo/markdown/rich_text_label.hpp"
#include "quillo/markdown/table_view.hpp"
#include "quillo/markdown/text_document_view.hpp"
#include "tests/quillo/markdown/image_test_support.hpp"
#include "tests/quillo/markdown/text_rows_in_picture.hpp"
#include "tests/support/widgets/pictures.hpp"
#include "tests/support/widgets/widget_test.hpp"

using namespace quillo;
using platform::ui::Appearance;
using MC = MarkupContent;
using IMC = InlineMarkupContent;

namespace {

// Every block kind an answer can hold, and the ones only trees built by
// hand hold (directives and doc-comment blocks).
const char* kAnswer = R"(# A heading of level one
## Level two
### Level three

A paragraph with **bold**, *italic*, ~~struck~~ and `code`, and a [link](https://example.com).

> Warning: the quoted text
> goes on here.

> A plain quote.

7. Seven
8. Eight holds a list
   - nested bullet
     - deeper
       - deepest
       - ▫ again

- [x] done task
- [ ] open task

| Name | Kind | Notes |
|------|:----:|-------|
| `id` | UUID | the row's identity, which is a rather long explanation that has to wrap |
| text | String | optional |

```swift:Sources/App/Point.swift
struct Point { let x: Double }
```

```
plain output
```

<div><b>bold HTML</b> <script>alert(1)</script>x<sup>2</sup></div>

---
)";

md::Node textNode(const std::string& text) { return md::Node::makeText(text); }

md::Node paragraph(const std::string& text) { return md::Node::make(md::NodeKind::paragraph, {textNode(text)}); }

md::Document answerWithDirectives() {
    const auto parsed = md::parse(kAnswer);
    md::Node root = md::Node::make(md::NodeKind::document, {parsed.blocks().begin(), parsed.blocks().end()});
    md::Node directive = md::Node::make(md::NodeKind::blockDirective, {paragraph("Inside the directive.")});
    directive.name = "Row";
    directive.arguments = {"columns: 2"};
    root.children.push_back(directive);
    md::Node parameter = md::Node::make(md::NodeKind::doxygenParameter, {paragraph("How many to take.")});
    parameter.name = "count";
    root.children.push_back(parameter);
    root.children.push_back(md::Node::make(md::NodeKind::doxygenReturns, {paragraph("The first."), paragraph("The second.")}));
    return md::Document(root);
}

template <class View>
std::vector<View*> branches(const CustomMarkdownView& view) {
    std::vector<View*> out;
    for (auto* block : view.blockViews()) {
        if (auto* branch = dynamic_cast<View*>(block->branch())) out.push_back(branch);
    }
    return out;
}

struct BlockViews : ::testing::Test {
    BlockViews() { DependencyInjector::registerService(std::make_shared<CodeHighlighter>()); }
    platform::ManualTime time;
};

MarkdownEnvironment environment() { return {}; }

// Sets a table and turns the main queue until every row is built: a table
// may take a few turns, a cold one (fonts loaded on its first cells) too.
void setBuilt(TableView& view, const MC::Table& table, const MarkdownEnvironment& with = environment()) {
    view.setContent(table, with);
    EXPECT_TRUE(testing_support::pumpUntil([&] { return view.isBuilt(); }));
}

}  // namespace

TEST_F(BlockViews, OneAnswerWithEveryBlockKindInBothAppearances) {
    for (auto appearance : {Appearance::light, Appearance::dark}) {
        testing_support::ScopedAppearance scoped(appearance);
        QWidget window;
        window.setAutoFillBackground(true);
        auto* view = new CustomMarkdownView(&window);
        view->setDocument(answerWithDirectives());
        ASSERT_TRUE(testing_support::pumpUntil([&] { return view->isComplete(); }));  // its table's rows
        view->resize(560, view->heightForWidth(560));
        window.resize(580, view->height() + 20);
        view->move(10, 10);
        window.show();
        QApplication::processEvents();

        ASSERT_EQ(branches<HeadingView>(*view).size(), 3u);
        EXPECT_TRUE(branches<HeadingView>(*view)[1]->rule()->isVisibleTo(view));
        EXPECT_FALSE(branches<HeadingView>(*view)[2]->rule()->isVisibleTo(view));
        auto quotes = branches<BlockQuoteView>(*view);
        ASSERT_EQ(quotes.size(), 2u);
        EXPECT_EQ(quotes[0]->caption()->text(), "Warning");
        EXPECT_FALSE(quotes[1]->label()->isVisibleTo(view));
        ASSERT_EQ(branches<OrderedListView>(*view).size(), 1u);
        EXPECT_EQ(branches<OrderedListView>(*view)[0]->items()[0]->number()->text(), "7.");
        EXPECT_EQ(branches<UnorderedListView>(*view).size(), 1u);  // the task list
        ASSERT_EQ(branches<TableView>(*view).size(), 1u);
        auto codes = branches<MarkdownCodeBlockView>(*view);
        ASSERT_EQ(codes.size(), 2u);
        EXPECT_EQ(codes[0]->headerText(), "Sources/App/Point.swift");
        ASSERT_EQ(branches<HTMLView>(*view).size(), 1u);
        QString html = branches<HTMLView>(*view)[0]->text()->document().toPlainText();
        EXPECT_TRUE(html.contains("bold HTML"));
        EXPECT_FALSE(html.contains("alert"));
        EXPECT_EQ(branches<BlockDirectiveView>(*view).size(), 1u);
        EXPECT_EQ(branches<DoxygenParameterView>(*view).size(), 1u);
        EXPECT_EQ(branches<DoxygenReturnsView>(*view).size(), 1u);
        auto claimed = testing_support::textRowsIn(window);
        claimed.push_back(testing_support::claim(*quotes[0]->caption(), &window));
        claimed.push_back(testing_support::claim(*branches<OrderedListView>(*view)[0]->items()[0]->number(), &window));
        testing_support::expectPicture(window, claimed);
    }
}

TEST(AsideStyles, LabelledKindsAndTheOthers) {
    EXPECT_FALSE(BlockQuoteView::asideStyle({"Note"}));
    EXPECT_FALSE(BlockQuoteView::asideStyle({"Nonsense"}));
    struct Case {
        const char* kind;
        const char* caption;
        const char* symbol;
        ViewColor color;
    };
    for (auto [kind, caption, symbol, color] : {
             Case{"Warning", "Warning", "exclamationmark.triangle", ViewColor::asideOrange},
             Case{"Tip", "Tip", "lightbulb", ViewColor::asideYellow},
             Case{"MutatingVariant", "Mutating Variant", "arrow.triangle.turn.up.right.diamond.fill",
                  ViewColor::asideRed},
             Case{"NonMutatingVariant", "Non Mutating Variant", "arrow.triangle.turn.up.right.diamond",
                  ViewColor::asideGray},
             Case{"Postcondition", "Post Condition", "arrow.right.circle", ViewColor::asideGreen},
             Case{"SeeAlso", "See Also", "arrow.right.doc.on.clipboard", ViewColor::asideBlue},
         }) {
        auto style = BlockQuoteView::asideStyle({kind});
        ASSERT_TRUE(style) << kind;
        EXPECT_EQ(style->caption, caption);
        EXPECT_EQ(style->symbolName, symbol);
        EXPECT_EQ(style->color, color);
        EXPECT_TRUE(platform::ui::hasSymbol(style->symbolName)) << style->symbolName;
    }
}

TEST_F(BlockViews, AQuoteBarIs2WideAndItsTextSecondary) {
    BlockQuoteView quote;
    quote.setContent(MC::BlockQuote{{"Warning"}, {MC(MC::Paragraph{{IMC(IMC::Text{"careful"})}})}}, environment());
    quote.resize(300, quote.heightForWidth(300));
    quote.show();
    QApplication::processEvents();
    EXPECT_EQ(quote.bar()->width(), 2);
    EXPECT_EQ(quote.bar()->palette().color(QPalette::Window), viewColor(ViewColor::asideOrange, false));
    EXPECT_EQ(quote.blocks()->palette().color(QPalette::Text), toQColor(Color::secondary(), false));
    EXPECT_EQ(quote.caption()->palette().color(QPalette::WindowText), viewColor(ViewColor::asideOrange, false));
}

TEST_F(BlockViews, DirectiveHeaderNamesItsArgumentsAndClosesItsBlocks) {
    auto header = BlockDirectiveView::headerText("Row", {"columns: 2"}, Font::body());
    EXPECT_EQ(header.string(), "@Row(columns: 2) {");
    EXPECT_TRUE(header.runs()[0].attributes.font->isBold);
    EXPECT_EQ(header.runs()[0].text, "@Row");
    EXPECT_EQ(BlockDirectiveView::headerText("Grid", {}, Font::body()).string(), "@Grid() {");
    EXPECT_EQ(BlockDirectiveView::headerText("X", {"a", "b"}, Font::body()).string(), "@X(ab) {");

    BlockDirectiveView empty;
    empty.setContent(MC::BlockDirective{"Grid", {}, {}}, environment());
    EXPECT_TRUE(empty.blocks()->views().empty());
    EXPECT_EQ(empty.footer()->attributedText().string(), "}");
}

TEST_F(BlockViews, BulletMarksFollowTheDepthAndTaskItemsShowCheckboxes) {
    auto item = [](std::vector<MC> children, std::optional<ListItemContent::Checkbox> box = std::nullopt) {
        return ListItemContent{box, std::move(children)};
    };
    auto para = [](const char* text) { return MC(MC::Paragraph{{IMC(IMC::Text{text})}}); };
    MC level3 = MC::UnorderedList{{item({para("three")})}};
    MC level2 = MC::UnorderedList{{item({para("two"), level3})}};
    MC level1 = MC::UnorderedList{{item({para("one"), level2}), item({para("a"), para("b")}, ListItemContent::Checkbox::checked)}};
    UnorderedListView list;
    list.setContent(level1, environment());
    const auto& rows = list.items()[0]->rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].mark->text(), "\u2022");
    EXPECT_EQ(rows[1].kind, BulletRowMark::indent);
    auto* nested = dynamic_cast<UnorderedListView*>(rows[1].block->branch());
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->items()[0]->rows()[0].mark->text(), "\u25E6");
    auto* deepest = dynamic_cast<UnorderedListView*>(nested->items()[0]->rows()[1].block->branch());
    ASSERT_TRUE(deepest);
    EXPECT_EQ(deepest->items()[0]->rows()[0].mark->text(), "\u25AB\uFE0E");
    // A checked item of two paragraphs shows its checkbox twice.
    const auto& task = list.items()[1]->rows();
    ASSERT_EQ(task.size(), 2u);
    EXPECT_EQ(task[0].kind, BulletRowMark::checked);
    EXPECT_EQ(task[1].kind, BulletRowMark::checked);
    EXPECT_FALSE(task[1].mark->pixmap(Qt::ReturnByValue).isNull());

    // The same list as the answer streams on: a mark follows its row's new
    // kind.
    list.setContent(MC::UnorderedList{{item({para("one"), level2}), item({para("a"), level3})}}, environment());
    const auto& streamed = list.items()[1]->rows();
    ASSERT_EQ(streamed.size(), 2u);
    EXPECT_EQ(streamed[0].kind, BulletRowMark::bullet);
    EXPECT_EQ(streamed[0].mark->text(), "\u2022");
    EXPECT_TRUE(streamed[0].mark->pixmap(Qt::ReturnByValue).isNull());
    EXPECT_EQ(streamed[1].kind, BulletRowMark::indent);
    EXPECT_TRUE(streamed[1].mark->text().isEmpty());
    EXPECT_TRUE(streamed[1].mark->pixmap(Qt::ReturnByValue).isNull());
}

// A long list holds its items in chunks: the items stand their spacing
// apart across a chunk's edge, and no chunk is left empty as it shrinks.
TEST_F(BlockViews, AListsItemsStandTheirSpacingApartAcrossChunks) {
    auto items = [](size_t count) {
        std::vector<ListItemContent> out;
        for (size_t i = 0; i < count; ++i)
            out.push_back({std::nullopt, {MC(MC::Paragraph{{IMC(IMC::Text{"item " + std::to_string(i)})}})}});
        return out;
    };
    auto check = [](QWidget& list, const auto& shown, int spacing, size_t count) {
        list.resize(300, list.heightForWidth(300));
        list.show();
        QApplication::processEvents();
        ASSERT_EQ(shown.size(), count);
        auto place = [&](QWidget* item) { return QRect(item->mapTo(&list, QPoint()), item->size()); };
        for (size_t i = 1; i < count; ++i)
            EXPECT_EQ(place(shown[i]).top() - place(shown[i - 1]).bottom() - 1, spacing) << i;
        EXPECT_EQ(place(shown.back()).bottom() + 1, list.heightForWidth(300));
        size_t chunks = 0;
        for (auto* child : list.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) chunks += child->isVisible();
        EXPECT_EQ(chunks, (count + 63) / 64) << count;
    };
    for (size_t count : {130u, 64u, 65u, 1u}) {
        UnorderedListView bullets;
        bullets.setContent(MC::UnorderedList{items(200)}, environment());
        bullets.setContent(MC::UnorderedList{items(count)}, environment());
        check(bullets, bullets.items(), UnorderedListView::kSpacing, count);
        OrderedListView numbers;
        numbers.setContent(MC::OrderedList{1, items(count)}, environment());
        check(numbers, numbers.items(), OrderedListView::kItemSpacing, count);
    }
}

TEST_F(BlockViews, NumberedItemsTakeTheNestedFormOnlyForBulletedLists) {
    auto para = [](const char* text) { return MC(MC::Paragraph{{IMC(IMC::Text{text})}}); };
    MC bullets = MC::UnorderedList{{ListItemContent{std::nullopt, {para("inner")}}}};
    MC numbers = MC::OrderedList{1, {ListItemContent{std::nullopt, {para("inner")}}}};
    OrderedListView list;
    list.setContent(MC::OrderedList{7, {ListItemContent{std::nullopt, {para("a"), bullets}},
                                        ListItemContent{std::nullopt, {para("b"), numbers}},
                                        ListItemContent{std::nullopt, {}}}},
                    environment());
    ASSERT_EQ(list.items().size(), 3u);
    EXPECT_EQ(list.items()[0]->number()->text(), "7.");
    EXPECT_EQ(list.items()[2]->number()->text(), "9.");
    EXPECT_EQ(list.items()[0]->form(), OrderedItemForm::nested);
    EXPECT_EQ(list.items()[1]->form(), OrderedItemForm::flat);
    auto* nestedBullets = dynamic_cast<UnorderedListView*>(list.items()[0]->blockViews()[1]->branch());
    ASSERT_TRUE(nestedBullets);
    EXPECT_EQ(nestedBullets->items()[0]->rows()[0].mark->text(), "\u25E6");  // one level deeper
}

TEST_F(BlockViews, TablesScrollSidewaysInsteadOfBeingCut) {
    std::vector<IMC> head = {IMC(IMC::Text{"A"}), IMC(IMC::Text{"B"})};
    std::vector<std::vector<std::vector<IMC>>> body = {
        {{IMC(IMC::Text{"short"})}, {IMC(IMC::Text{"cell"})}},
        {{IMC(IMC::Text{"x"})}, {IMC(IMC::Text{"y"})}},
        {{IMC(IMC::Text{"p"})}, {IMC(IMC::Text{"q"})}},
    };
    TableView table;
    setBuilt(table, MC::Table{head, body});
    EXPECT_EQ(table.plan().dividerYs.size(), 3u);
    EXPECT_EQ(table.plan().columnWidths.size(), 2u);
    table.resize(500, table.heightForWidth(500));
    table.show();
    QApplication::processEvents();
    EXPECT_FALSE(table.scrollsSideways());

    // Content that grows widens its column.
    double before = table.plan().columnWidths[1];
    body[0][1] = {IMC(IMC::Text{"a cell that grew while the answer streamed in"})};
    setBuilt(table, MC::Table{head, body});
    EXPECT_GT(table.plan().columnWidths[1], before);

    table.resize(120, table.heightForWidth(120));
    QApplication::processEvents();
    EXPECT_TRUE(table.scrollsSideways());
    EXPECT_GT(table.heightForWidth(120), table.heightForWidth(2000));  // room for the scroll bar
    testing_support::expectPicture(table, testing_support::textRowsIn(table));
}

namespace {

// A table view's grid as drawn, and where each of its cells stands.
struct TableShot {
    QImage picture;
    std::vector<std::pair<int, int>> cellCorners;
    std::vector<QSize> cellSizes;
};

TableShot shoot(TableView& view) {
    QApplication::processEvents();
    TableShot shot{view.grid()->grab().toImage(), {}, {}};
    QWidget* grid = view.grid();
    auto cells = grid->findChildren<InlineMarkupContentView*>();
    auto corner = [grid](QWidget* cell) { return cell->mapTo(grid, QPoint()); };
    std::sort(cells.begin(), cells.end(), [&](auto* a, auto* b) {
        return std::pair(corner(a).y(), corner(a).x()) < std::pair(corner(b).y(), corner(b).x());
    });
    for (auto* cell : cells) {
        shot.cellCorners.emplace_back(corner(cell).x(), corner(cell).y());
        shot.cellSizes.push_back(cell->size());
    }
    return shot;
}

// The first table of an answer's text, if any.
std::optional<MC::Table> tableOf(const std::string& markdown) {
    for (const auto& block : MarkdownViewParser::parse(md::parse(markdown))) {
        if (const auto* table = block.as<MC::Table>()) return *table;
    }
    return std::nullopt;
}

}  // namespace

// A table that grows while its answer streams in is placed and drawn, at
// every update, as the same table set whole: cells that grow, markup that
// closes and narrows a cell back, rows that come, text that wraps.
TEST_F(BlockViews, ATableGrownAsItStreamsIsDrawnAsTheSameTableSetWhole) {
    const std::string text =
        "| # | Name | Notes |\n|---|:---:|---|\n| 1 | **bold** | short |\n"
        "| 2 | `code` and more | a note long enough to wrap at the width of its cell, as it goes on and on |\n"
        "| 3 | ~~struck~~ | [a link](https://example.com) |\n| 4 | x | the last |\n";
    TableView grown;
    grown.show();
    size_t updates = 0;
    for (size_t end = text.find("| 1"); end <= text.size(); end += 3) {
        const auto table = tableOf(text.substr(0, end));
        ASSERT_TRUE(table) << end;
        setBuilt(grown, *table);
        TableView whole;
        setBuilt(whole, *table);
        whole.show();
        const TableShot a = shoot(grown), b = shoot(whole);
        EXPECT_EQ(grown.plan().columnWidths, whole.plan().columnWidths) << end;
        EXPECT_EQ(grown.plan().dividerYs, whole.plan().dividerYs) << end;
        EXPECT_EQ(a.cellCorners, b.cellCorners) << end;
        EXPECT_EQ(a.cellSizes, b.cellSizes) << end;
        EXPECT_TRUE(a.picture == b.picture) << "at byte " << end;
        ++updates;
    }
    EXPECT_GT(updates, 50u);
}

// An image that arrives after its table was set moves its column as it
// would have, had it been there when the table was set: whether the table
// was shown meanwhile, hidden, or not yet shown.
TEST_F(BlockViews, AnImageArrivingInATableCellMovesTheColumnsAsIfItWereThereAtFirst) {
    enum class Meanwhile { shown, hidden, notYetShown };
    for (const Meanwhile meanwhile : {Meanwhile::shown, Meanwhile::hidden, Meanwhile::notYetShown}) {
        const int name = int(meanwhile);
        // The image comes once let in, after the widths without it are read:
        // building the table may take turns of the main queue, which would
        // bring it in too.
        auto gate = std::make_shared<std::promise<void>>();
        ImageLoader loader(
            [opened = gate->get_future().share()](const std::string&, const ImageLoader::Limits&) {
                opened.wait();
                return testing_support::pngBytes(90, 60);
            },
            ImageLoader::Limits());
        struct LetIn {
            std::shared_ptr<std::promise<void>> gate;
            bool done = false;
            void operator()() {
                if (!std::exchange(done, true)) gate->set_value();
            }
            ~LetIn() { (*this)(); }  // before the loader waits for its fetches
        } letIn{gate};
        MarkdownEnvironment withLoader = environment();
        withLoader.imageLoader = &loader;
        const auto table = tableOf("| a | b |\n|---|---|\n| x | ![pic](https://example.com/p.png) |\n| y | z |\n");
        ASSERT_TRUE(table);
        TableView early;
        setBuilt(early, *table, withLoader);
        if (meanwhile != Meanwhile::notYetShown) early.show();
        QApplication::processEvents();
        if (meanwhile == Meanwhile::hidden) early.hide();
        const double before = early.plan().columnWidths[1];
        auto* image = early.grid()->findChild<InlineImageView*>();
        ASSERT_TRUE(image);
        image->loadButton()->click();
        letIn();
        ASSERT_TRUE(testing_support::pumpUntil([&] { return image->isLoaded(); })) << name;
        early.show();
        TableView late;
        setBuilt(late, *table, withLoader);
        late.show();
        const TableShot a = shoot(early), b = shoot(late);
        EXPECT_NE(early.plan().columnWidths[1], before) << name;  // the image is narrower than its button and host
        EXPECT_EQ(early.plan().columnWidths, late.plan().columnWidths) << name;
        EXPECT_EQ(a.cellCorners, b.cellCorners) << name;
        EXPECT_EQ(a.cellSizes, b.cellSizes) << name;
        EXPECT_TRUE(a.picture == b.picture) << name;
    }
}

// Each update of a growing table gives content to and measures only the
// cells it changed, the layout requests it leaves behind included.
TEST_F(BlockViews, AGrowingTableSetsAndMeasuresOnlyTheCellsAnUpdateChanged) {
    const std::vector<IMC> head = {IMC(IMC::Text{"#"}), IMC(IMC::Text{"Name"}), IMC(IMC::Text{"Value"})};
    std::vector<std::vector<std::vector<IMC>>> body;
    TableView table;
    table.show();
    auto update = [&] {
        const TableView::Work before = table.work();
        setBuilt(table, MC::Table{head, body});
        QApplication::processEvents();
        return std::pair(table.work().cellsSet - before.cellsSet, table.work().cellsMeasured - before.cellsMeasured);
    };
    using Counts = std::pair<size_t, size_t>;  // cells set, cells measured
    EXPECT_EQ(update(), Counts(3, 3));
    for (int r = 0; r < 30; ++r) {
        body.push_back({{IMC(IMC::Text{std::to_string(r)})},
                        {IMC(IMC::Text{"item " + std::to_string(r)})},
                        {IMC(IMC::Strong{{IMC(IMC::Text{std::to_string(r * 7)})}})}});
        EXPECT_EQ(update(), Counts(3, 3)) << "row " << r;
    }
    body[10][1] = {IMC(IMC::Text{"an item renamed"})};
    EXPECT_EQ(update(), Counts(1, 1));
    EXPECT_EQ(update(), Counts(0, 0));
}

TEST_F(BlockViews, HtmlIsWhitelistedStruckThroughWhenAskedAndLinksGoThroughThePolicy) {
    std::vector<std::string> opened;
    setLinkOpener([&](const std::string& url) { opened.push_back(url); });
    HTMLView view;
    view.setHTML("<b>bold</b> <img src=\"file:///etc/passwd\"><a href=\"javascript:x()\">bad</a>", environment());
    QTextDocument& document = view.text()->document();
    EXPECT_EQ(document.toPlainText(), "bold bad");
    EXPECT_EQ(document.toHtml().count("<img"), 0);
    EXPECT_FALSE(document.toHtml().contains("javascript"));

    MarkdownEnvironment struck = environment();
    struck.strikethrough = true;
    view.setHTML("<i>gone</i>", struck);
    QTextCursor cursor(&document);
    cursor.setPosition(1);
    EXPECT_TRUE(cursor.charFormat().fontStrikeOut());
    setLinkOpener(nullptr);
}

TEST_F(BlockViews, ALinkBlockOpensOnlyAValidAddressAndIsAnnouncedByItsTitle) {
    LinkView link;
    link.setContent(MC::Link{"https://example.com", "Example site", {IMC(IMC::Text{"click"})}}, environment());
    EXPECT_EQ(link.accessibleName(), "Example site");
    auto labels = link.findChildren<RichTextLabel*>();
    ASSERT_EQ(labels.size(), 1u);
    ASSERT_TRUE(labels[0]->attributedText().runs()[0].attributes.link);

    LinkView plain;
    plain.setContent(MC::Link{"", std::nullopt, {IMC(IMC::Text{"not a link"})}}, environment());
    EXPECT_TRUE(plain.accessibleName().isEmpty());
    auto plainLabels = plain.findChildren<RichTextLabel*>();
    ASSERT_EQ(plainLabels.size(), 1u);
    EXPECT_FALSE(plainLabels[0]->attributedText().runs()[0].attributes.link);
}

// The file tab reads in the font around the block, not the application's;
// HTML reads in the import's own font, not the answer's, and is imported
// again when shown again.
TEST_F(BlockViews, TheCodeTabTakesTheAnswersFontAndHtmlItsOwn) {
    MarkdownEnvironment answer = environment();
    Font body;
    body.pixelSize = 13;
    answer.font = body;
    MarkdownCodeBlockView code;
    code.setContent(MC::CodeBlock{"swift:Sources/Point.swift", "let x = 1"}, answer);
    ASSERT_TRUE(code.showsHeader());
    EXPECT_EQ(QFontInfo(code.headerTab()->font()).pixelSize(), 13);

    const QFont applicationFont = QApplication::font();
    HTMLView html;
    html.setHTML("<b>bold</b> plain", answer);
    EXPECT_EQ(html.text()->document().defaultFont(), applicationFont) << "not the answer's 13 px";
    QFont larger = applicationFont;
    larger.setPixelSize(21);
    QApplication::setFont(larger);
    html.setHTML("<b>bold</b> plain", answer);
    EXPECT_EQ(html.text()->document().defaultFont().pixelSize(), 21) << "the same HTML shown again is imported again";
    QApplication::setFont(applicationFont);
}

// A numbered item's number stands on the first baseline of its text; the
// lines of a bulleted item's block keep the default spacing between them.
TEST_F(BlockViews, ListNumbersSitOnTheFirstBaselineAndBulletedLinesKeepTheDefaultSpacing) {
    QWidget window;
    auto* view = new CustomMarkdownView(&window);
    view->setEnvironment(environment());
    view->setDocument(md::parse("1. ### A heading first\n\n- a bullet\n"));
    view->resize(400, view->heightForWidth(400));
    window.resize(420, view->height() + 20);
    window.show();
    QApplication::processEvents();

    auto lists = branches<OrderedListView>(*view);
    ASSERT_EQ(lists.size(), 1u);
    auto* item = lists[0]->items()[0];
    auto texts = item->findChildren<TextDocumentView*>();
    ASSERT_FALSE(texts.empty());
    auto* text = texts[0];
    const QTextLine line = text->document().firstBlock().layout()->lineAt(0);
    const int textBaseline = text->mapTo(item, QPoint()).y() + qRound(line.y() + line.ascent());
    QLabel* number = item->number();
    const int numberBaseline =
        number->mapTo(item, QPoint()).y() + number->contentsRect().top() + number->fontMetrics().ascent();
    EXPECT_EQ(numberBaseline, textBaseline);

    auto bullets = branches<UnorderedListView>(*view);
    ASSERT_EQ(bullets.size(), 1u);
    auto lines = bullets[0]->findChildren<InlineMarkupContentView*>();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0]->layout()->spacing(), 8) << "the default spacing, not the rows' 5";
}

TEST_F(BlockViews, ListItemRowNumbersInASecondaryColumnAtLeast15Wide) {
    auto* content = new QLabel("Open the settings");
    ListItemRow row(3, content);
    row.show();
    QApplication::processEvents();
    EXPECT_EQ(row.number()->text(), "3.");
    EXPECT_GE(row.number()->width(), ListItemRow::kNumberColumnWidth);
    EXPECT_EQ(row.number()->font().pixelSize(), 13);
    EXPECT_EQ(content->x() - row.number()->geometry().right() - 1, ListItemRow::kSpacing);
    EXPECT_EQ(content->parentWidget(), &row);
    for (auto appearance : {Appearance::dark, Appearance::light}) {
        testing_support::ScopedAppearance scoped(appearance);
        EXPECT_EQ(row.number()->palette().color(QPalette::WindowText),
                  toQColor(Color::secondary(), appearance == Appearance::dark));
    }
}

TEST_F(BlockViews, AttachedImagesAreReadOnceDecodedOffTheMainThreadAndKept) {
    std::atomic<int> reads = 0;
    std::string png = testing_support::pngBytes(40, 20);
    AttachedImageCache cache([&](const LLMImage& image) -> std::optional<std::string> {
        ++reads;
        if (image.id == platform::Uuid()) return std::nullopt;
        return image.createdOn.time_since_epoch().count() == 1 ? std::optional<std::string>("not a picture") : png;
    });
    LLMImage stored(platform::Uuid::random(), platform::Date{});
    auto first = std::make_unique<ImageView>(stored, nullptr, &cache);
    first->show();
    EXPECT_FALSE(first->hasPicture());  // the placeholder until the picture is there
    ASSERT_TRUE(time.runUntil([&] { return first->hasPicture(); }));
    EXPECT_EQ(first->sizeHint(), QSize(40, 20));

    ImageView second(stored, nullptr, &cache);
    second.show();
    EXPECT_TRUE(second.hasPicture());  // from the cache, at once
    EXPECT_EQ(reads, 1);

    ImageView broken(LLMImage(platform::Uuid::random(), platform::Date(platform::Duration(1))), nullptr, &cache);
    broken.show();
    time.settle();
    EXPECT_FALSE(broken.hasPicture());
    first.reset();  // a view gone before its picture comes is not touched
}

TEST_F(BlockViews, WrappedTextInACellOrAParagraphIsNeverCutShort) {
    InlineMarkupContentView paragraph;
    paragraph.setInlineContents({IMC(IMC::Text{"a rather long explanation that has to wrap over several lines"})},
                                environment());
    int height = paragraph.heightForWidth(150);
    paragraph.setGeometry(0, 0, 150, height);
    paragraph.show();
    QApplication::processEvents();
    auto* label = paragraph.findChildren<RichTextLabel*>().at(0);
    EXPECT_EQ(label->height(), label->heightForWidth(150));
    EXPECT_GT(label->height(), QFontMetrics(label->font()).height() * 2);
}
