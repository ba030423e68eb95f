#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QPointer>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <cmath>
#include <optional>
#include <set>
#include <utility>

#include "platform/core/main_queue.hpp"
#include "platform/ui/announced_as_whole.hpp"
#include "tests/quillo/markdown/image_test_support.hpp"
#include "quillo/markdown/block_quote_view.hpp"
#include "quillo/markdown/code_block_view.hpp"
#include "quillo/markdown/code_highlighter.hpp"
#include "quillo/markdown/custom_markdown_view.hpp"
#include "quillo/markdown/document_parser.hpp"
#include "quillo/markdown/html_view.hpp"
#include "quillo/markdown/image_loader.hpp"
#include "quillo/markdown/inline_markup_content_view.hpp"
#include "quillo/markdown/link_opening.hpp"
#include "quillo/markdown/markdown_view_parser.hpp"
#include "quillo/markdown/markup_content_view.hpp"
#include "quillo/markdown/plain_text_view.hpp"
#include "quillo/markdown/qt_text.hpp"
#include "quillo/markdown/rich_text_label.hpp"
#include "quillo/markdown/table_view.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "tests/fakes/loopback/connection_tap.hpp"
#include "tests/quillo/markdown/text_rows_in_picture.hpp"
#include "tests/support/polling.hpp"
#include "tests/support/widgets/pictures.hpp"
#include "tests/support/widgets/widget_test.hpp"

using quillo::CustomMarkdownView;
using quillo::ImageLoader;
using quillo::InlineImageView;
using quillo::MarkdownEnvironment;
using quillo::RichTextLabel;

namespace {

// Images come from memory; the fetch count outlives the loader, since a
// fetch may still run when a test ends.
struct FakeImages {
    std::shared_ptr<std::atomic<int>> counter = std::make_shared<std::atomic<int>>(0);
    ImageLoader loader{[counter = counter](const std::string& url, const ImageLoader::Limits&) {
                           ++*counter;
                           if (url.find("missing") != std::string::npos) throw std::runtime_error("404");
                           return testing_support::pngBytes(200, 100);
                       },
                       ImageLoader::Limits()};
    int fetches() const { return *counter; }
};

class MarkdownWidget : public ::testing::Test {
protected:
    // Code blocks colour their code through the shared highlighter.
    MarkdownWidget() { quillo::DependencyInjector::registerService(std::make_shared<quillo::CodeHighlighter>()); }
    void show(const std::string& markdown) {
        view.setDocument(quillo::md::parse(markdown));
        layOut();
    }
    void layOut(int width = 400) {
        view.resize(width, std::max(1, view.heightForWidth(width)));
        view.show();
        QApplication::processEvents();
    }
    // Every text row under a widget, in order.
    std::vector<RichTextLabel*> labels(QWidget* under = nullptr) {
        const auto found = (under ? under : &view)->findChildren<RichTextLabel*>();
        return {found.begin(), found.end()};
    }
    QRect geometryIn(QWidget* widget) { return QRect(widget->mapTo(&view, QPoint(0, 0)), widget->size()); }

    FakeImages images;
    CustomMarkdownView view;
    void SetUp() override {
        MarkdownEnvironment environment;
        environment.imageLoader = &images.loader;
        view.setEnvironment(environment);
    }
    void TearDown() override {
        quillo::setLinkOpener(nullptr);
        platform::MainQueue::discardAll();
    }
};

QTextCharFormat formatOf(RichTextLabel* label, const QString& text) {
    for (QTextBlock block = label->document().begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            if (it.fragment().text() == text) return it.fragment().charFormat();
        }
    }
    ADD_FAILURE() << "no fragment " << text.toStdString();
    return {};
}

}  // namespace

TEST_F(MarkdownWidget, cutsLinesAtSoftAndHardBreaksIntoRowsSpacedLikeBlocks) {
    show("first\nsecond  \nthird\n\nnext block");
    const auto rows = labels();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0]->attributedText().string(), "first");
    EXPECT_EQ(rows[1]->attributedText().string(), "second");
    EXPECT_EQ(rows[2]->attributedText().string(), "third");
    EXPECT_EQ(rows[3]->attributedText().string(), "next block");
    for (size_t i = 1; i < rows.size(); ++i) {
        EXPECT_EQ(geometryIn(rows[i]).top() - geometryIn(rows[i - 1]).bottom() - 1, CustomMarkdownView::kBlockSpacing);
        EXPECT_EQ(geometryIn(rows[i]).left(), 0);
    }
    EXPECT_LE(geometryIn(rows.back()).bottom(), view.height());
}

TEST_F(MarkdownWidget, drawsInlineStylesInOneRow) {
    show("plain **bold** *it* ~~gone~~ `code` [site](https://example.com \"Title\") [bad](javascript:alert(1))");
    const auto rows = labels();
    ASSERT_EQ(rows.size(), 1u);
    RichTextLabel* row = rows[0];
    EXPECT_EQ(row->attributedText().string(), "plain bold it gone `code` site bad");
    EXPECT_TRUE(formatOf(row, "bold").font().bold());
    EXPECT_TRUE(formatOf(row, "it").font().italic());
    EXPECT_TRUE(formatOf(row, "gone").fontStrikeOut());
    EXPECT_TRUE(formatOf(row, "`code`").font().bold());
    EXPECT_FALSE(formatOf(row, "plain ").font().bold());
    const QTextCharFormat link = formatOf(row, "site");
    EXPECT_TRUE(link.isAnchor());
    EXPECT_EQ(link.anchorHref(), "https://example.com");
    // Another scheme is plain text with its address, escaped, in a tooltip.
    const QTextCharFormat refused = formatOf(row, "bad");
    EXPECT_FALSE(refused.isAnchor());
    EXPECT_TRUE(refused.toolTip().contains("javascript:alert(1)"));
    // The text can be selected with the mouse.
    QMouseEvent press(QEvent::MouseButtonPress, QPoint(1, 2), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent drag(QEvent::MouseMove, QPoint(row->width() - 1, 2), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(row, &press);
    QApplication::sendEvent(row, &drag);
    EXPECT_TRUE(row->selectedText().startsWith("plain bold"));
}

// A label measures and draws its text without a document, and makes one
// only once read: the measures and the picture are those of the document,
// at every width, for runs of every style, breaks and runs without a break.
TEST(RichTextLabelMeasure, IsWhatItsDocumentLaysOut) {
    using quillo::AttributedString;
    using quillo::Font;
    using quillo::TextAttributes;
    auto styled = [](std::vector<std::pair<std::string, std::optional<Font>>> runs) {
        AttributedString text;
        for (auto& [piece, font] : runs) {
            TextAttributes attributes;
            attributes.font = font;
            text.append(AttributedString(piece, attributes));
        }
        return text;
    };
    const AttributedString cases[] = {
        AttributedString(""),
        AttributedString("one line"),
        AttributedString("a paragraph of several words that wraps at narrow widths and then some more words"),
        AttributedString("first line\nsecond line\n\nafter an empty one"),
        AttributedString(std::string(700, 'x')),
        AttributedString("emoji \xF0\x9F\x98\x80 and accents e\xCC\x81 and CJK \xE4\xB8\xAD\xE6\x96\x87"),
        styled({{"plain ", std::nullopt}, {"bold ", Font::body().bold()}, {"big heading", Font::title()},
                {" code", Font::monospaced()}}),
    };
    for (const auto& text : cases) {
        RichTextLabel label;
        label.setAttributedText(text);
        const QSize hint = label.sizeHint();
        std::vector<int> heights;
        for (int width : {40, 120, 300, 800}) heights.push_back(label.heightForWidth(width));
        EXPECT_FALSE(label.hasDocument()) << text.string();

        // Drawn without one, as its document draws it.
        label.resize(300, label.heightForWidth(300));
        const QImage drawn = label.grab().toImage();
        EXPECT_FALSE(label.hasDocument()) << text.string();
        QTextDocument& document = label.document();
        EXPECT_EQ(label.grab().toImage(), drawn) << text.string();
        document.setTextWidth(-1);
        EXPECT_EQ(hint.width(), int(std::ceil(document.idealWidth()))) << text.string();
        size_t i = 0;
        for (int width : {40, 120, 300, 800}) {
            document.setTextWidth(width);
            EXPECT_EQ(heights[i++], int(std::ceil(document.size().height()))) << text.string() << " at " << width;
        }
    }
}

TEST_F(MarkdownWidget, aLinksTooltipShowsItsRealTargetAndDirectionControlsShowEscaped) {
    struct Case {
        const char* markdown;
        const char* text;     // the link's text as drawn
        const char* tooltip;  // as read
    };
    const Case cases[] = {
        {"[https://bank.example/login](https://evil.example/phish \"https://bank.example/login\")",
         "https://bank.example/login", "https://evil.example/phish\nhttps://bank.example/login"},
        {"[site](https://a.example/)", "site", "https://a.example/"},
        {"[txt.\u202Eexe](https://a.example/\u2066x \"ti\u2069tle\")", "txt.<U+202E>exe",
         "https://a.example/<U+2066>x\nti<U+2069>tle"},
        {"[bad](javascript:alert(1) \"https://bank.example/\")", "bad", "javascript:alert(1)\nhttps://bank.example/"},
        // A host label mixing scripts is named as it will be reached; the
        // text stays as written. One script shows as written.
        {"<https://g\u043e\u043egle.com/search?q=1>", "https://g\u043e\u043egle.com/search?q=1",
         "https://xn--ggle-55da.com/search?q=1"},
        {"[google](https://user@\u0430pple.example:8443/x)", "google", "https://user@xn--pple-43d.example:8443/x"},
        {"[greek](http://\u03bfpen.example/)", "greek", "http://xn--pen-8yc.example/"},
        {"[ru](https://\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444/)", "ru",
         "https://\u043f\u0440\u0438\u043c\u0435\u0440.\u0440\u0444/"},
        {"[jp](https://\u65e5\u672c\u3054.jp/)", "jp", "https://\u65e5\u672c\u3054.jp/"},
        // A letter past the first 65,536 is judged by its own script.
        {"[han](https://\U00020BB7\u91ce\u5bb6.jp/)", "han", "https://\U00020BB7\u91ce\u5bb6.jp/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.markdown);
        show(c.markdown);
        const auto rows = labels();
        ASSERT_EQ(rows.size(), 1u);
        const QString tip = formatOf(rows[0], QString::fromUtf8(c.text)).toolTip();
        EXPECT_EQ(tip, quillo::plainToolTip(c.tooltip)) << tip.toStdString();
    }
}

// Quoted as deep as an answer can nest, the text keeps at least half of the
// width of a message: past a few levels the bars narrow.
TEST_F(MarkdownWidget, aQuoteNestedToTheDepthCapKeepsHalfTheWidthForItsText) {
    const int width = 370;  // a message's body in the narrowest chat window
    show(std::string(31, '>') + " deep quoted words stay readable");
    layOut(width);
    const auto rows = labels();
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0]->attributedText().string(), "deep quoted words stay readable");
    EXPECT_GE(rows[0]->width(), width / 2);
    EXPECT_GE(view.findChildren<quillo::BlockQuoteView*>().size(), 31u);
    for (auto appearance : {platform::ui::Appearance::light, platform::ui::Appearance::dark}) {
        testing_support::ScopedAppearance scoped(appearance);
        layOut(width);
        testing_support::expectPicture(view, testing_support::textRowsIn(view));
    }
}

// A NUL in an answer shows as U+FFFD, as in the text that is parsed, where
// the answer is kept as written too: past the size cap (short, and long
// enough for the scrolling view), past the block cap, past either nesting
// limit and in a block too wide. No NUL reaches a view, so the last word is
// never clipped, and a selection or copy gives what is shown.
TEST_F(MarkdownWidget, aNulShowsAsAReplacementWhereTheAnswerIsKeptAsWritten) {
    const std::string line("BEFORE\0MIDDLE\0 AND AFTER-MARK.", 30);
    const QString shown = QString::fromUtf8("BEFORE\uFFFDMIDDLE\uFFFD AND AFTER-MARK.");
    std::string filler;
    while (filler.size() < 10'000) filler += "a filler line\n";
    struct Case {
        const char* name;
        std::string text;
        void (*limit)(quillo::md::Limits&);
    };
    const Case cases[] = {
        {"past the size cap", "Intro\n\n" + line, [](quillo::md::Limits& l) { l.maxInputBytes = 8; }},
        {"long past the size cap", "Intro\n\n" + filler + line, [](quillo::md::Limits& l) { l.maxInputBytes = 8; }},
        {"past the block cap", "Intro\n\nnext\n\n" + line, [](quillo::md::Limits& l) { l.maxBlocks = 1; }},
        {"a paragraph too long", "Intro\n\n" + line, [](quillo::md::Limits& l) { l.maxParagraphBytes = 16; }},
        {"past the nesting limit", "Intro\n\n> > " + line, [](quillo::md::Limits& l) { l.maxBlockDepth = 1; }},
        {"past the inline nesting limit", "Intro\n\n*" + line + "*", [](quillo::md::Limits& l) { l.maxInlineDepth = 0; }},
        {"parsed", "Intro\n\n" + line, [](quillo::md::Limits&) {}},
    };
    for (const Case& c : cases) {
        quillo::md::Limits limits;
        c.limit(limits);
        view.setDocument(quillo::md::parse(c.text, limits));
        layOut();
        QString copied;
        if (const auto plain = view.findChildren<quillo::PlainTextView*>(); !plain.empty()) {
            ASSERT_EQ(plain.size(), 1u) << c.name;
            const size_t last = plain[0]->pieceCount() - 1;
            EXPECT_EQ(plain[0]->pieceLayout(last).text(), shown) << c.name;
            // A word after a replacement is found where it is drawn: the
            // view's offsets count the replacement's three bytes.
            QKeyEvent end(QEvent::KeyPress, Qt::Key_End, Qt::ControlModifier);
            QApplication::sendEvent(plain[0], &end);
            int height = 0;
            for (size_t i = 0; i <= last; ++i) {
                height += std::max(int(std::ceil(plain[0]->pieceLayout(i).boundingRect().height())),
                                   plain[0]->fontMetrics().lineSpacing());
            }
            const QTextLine lastLine = plain[0]->pieceLayout(last).lineAt(0);
            const QPoint onMiddle(int(lastLine.cursorToX(shown.indexOf("MIDDLE") + 2)),
                                  std::min(height, plain[0]->viewport()->height()) - int(lastLine.height()) / 2);
            QMouseEvent twice(QEvent::MouseButtonDblClick, onMiddle, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(plain[0]->viewport(), &twice);
            EXPECT_EQ(plain[0]->selectedText(), "MIDDLE") << c.name;
            plain[0]->selectAll();
            copied = plain[0]->selectedText();
        } else {
            RichTextLabel* row = labels().back();
            QMouseEvent press(QEvent::MouseButtonPress, QPoint(0, 1), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QMouseEvent drag(QEvent::MouseMove, QPoint(row->width() - 1, row->height() - 1), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(row, &press);
            QApplication::sendEvent(row, &drag);
            copied = row->selectedText();
            // The whole line is laid out within the row.
            const QTextBlock block = row->document().lastBlock();
            const QTextLine lastLine = block.layout()->lineAt(block.layout()->lineCount() - 1);
            EXPECT_LE(lastLine.naturalTextWidth(), row->width()) << c.name;
        }
        EXPECT_FALSE(copied.contains(QChar(0))) << c.name;
        EXPECT_TRUE(copied.endsWith(shown)) << c.name << ": " << copied.right(40).toStdString();
    }
}

TEST_F(MarkdownWidget, aLongParagraphWrapsAndGrowsInsteadOfBeingCut) {
    std::string words;
    for (int i = 0; i < 120; ++i) words += "word ";
    show(words);
    const auto rows = labels();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_GT(rows[0]->height(), 4 * rows[0]->fontMetrics().height());
    EXPECT_LE(rows[0]->width(), 400);
    EXPECT_GE(view.height(), rows[0]->height());
}

TEST_F(MarkdownWidget, aThematicBreakIsOneLineAcrossTheWidth) {
    show("above\n\n---\n\nbelow");
    ASSERT_EQ(view.blockViews().size(), 3u);
    QWidget* divider = view.blockViews()[1];
    EXPECT_EQ(divider->height(), 1);
    EXPECT_EQ(divider->width(), view.width());
}

TEST_F(MarkdownWidget, emptyDocumentHasNoBlocksAndBlocksStandTwelveApart) {
    show("");
    EXPECT_TRUE(view.blockViews().empty());
    show("one\n\ntwo\n\nthree");
    ASSERT_EQ(view.blockViews().size(), 3u);
    for (size_t i = 1; i < 3; ++i)
        EXPECT_EQ(view.blockViews()[i]->y() - view.blockViews()[i - 1]->geometry().bottom() - 1, 12);
}

// A long answer holds its blocks in chunks: they stand twelve apart across
// a chunk's edge, no chunk is left empty, and a change in the last block
// leaves the other chunks alone.
TEST_F(MarkdownWidget, blocksStandTwelveApartAcrossChunksAndAChangeStaysInItsChunk) {
    constexpr size_t kChunk = quillo::BlockStack::kChunkSize;
    auto paragraphs = [](size_t count, const std::string& last = "") {
        std::string text;
        for (size_t i = 0; i < count; ++i) text += "Paragraph " + std::to_string(i) + (i + 1 == count ? last : "") + "\n\n";
        return text;
    };
    for (size_t count : {size_t(1), kChunk, kChunk + 1, 2 * kChunk + 5, size_t(3)}) {
        show(paragraphs(count));
        const auto& blocks = view.blockViews();
        ASSERT_EQ(blocks.size(), count);
        std::set<QWidget*> chunks;
        for (auto* block : blocks) chunks.insert(block->parentWidget());
        EXPECT_EQ(chunks.size(), (count + kChunk - 1) / kChunk) << count;
        EXPECT_EQ(size_t(view.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size()), chunks.size());
        for (size_t i = 1; i < count; ++i)
            EXPECT_EQ(geometryIn(blocks[i]).top() - geometryIn(blocks[i - 1]).bottom() - 1, 12) << count << ", " << i;
        EXPECT_TRUE(blocks.back()->isVisible());
        EXPECT_EQ(geometryIn(blocks.back()).bottom() + 1, view.heightForWidth(400)) << count;
    }

    // A change in the last block: the view takes its new height, and the
    // other chunks are neither moved nor laid out again.
    // Sizes travel up a layout a level per turn of Qt's loop.
    auto settle = [&] {
        for (int turn = 0; turn < 8; ++turn) QApplication::processEvents();
        layOut();
    };
    show(paragraphs(2 * kChunk + 5));
    settle();
    struct Counter : QObject {
        int events = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            const auto type = event->type();
            if (type == QEvent::LayoutRequest || type == QEvent::Resize || type == QEvent::Move) ++events;
            return false;
        }
    } counter;
    view.blockViews()[0]->parentWidget()->installEventFilter(&counter);
    view.blockViews()[0]->installEventFilter(&counter);
    show(paragraphs(2 * kChunk + 5, " now goes on long enough to wrap over more lines than one at this width, and on"));
    settle();
    EXPECT_GT(view.blockViews().back()->height(), view.blockViews()[0]->height());
    EXPECT_EQ(geometryIn(view.blockViews().back()).bottom() + 1, view.heightForWidth(400));
    EXPECT_EQ(counter.events, 0);
}

// While a program listens on the accessibility bus, the bridge sends a
// message for each widget announced as shown or hidden: a chunk of a long
// answer coming into view or leaving it is announced alone, not with each
// of the widgets it holds.
TEST_F(MarkdownWidget, aChunkComingIntoViewOrLeavingItIsAnnouncedAlone) {
    constexpr size_t kChunk = quillo::BlockStack::kChunkSize, kChunks = 6;
    std::string text;
    for (size_t i = 0; i < kChunks * kChunk; ++i) text += "Paragraph " + std::to_string(i) + "\n\n";
    show(text);
    const auto widgets = view.findChildren<QWidget*>();
    ASSERT_GT(widgets.size(), int(kChunks * kChunk));
    const auto announced = std::count_if(widgets.begin(), widgets.end(),
                                         [](QWidget* widget) { return platform::ui::announcesShowingOf(*widget); });
    EXPECT_EQ(announced, int(kChunks)) << "of " << widgets.size();
}

// A table's cells are read where a screen reader walks: none of them is
// announced as it comes, shows, is named or goes, whatever its depth; what
// the user does in a cell (the focus) still is, and so is the text around
// the table.
TEST_F(MarkdownWidget, aTablesCellsAreReadOnDemandNotAnnouncedOneByOne) {
    std::string text = "Before the table.\n\n| # | name |\n|---|---|\n";
    for (int i = 0; i < 40; ++i) text += "| " + std::to_string(i) + " | cell " + std::to_string(i) + " |\n";
    show(text);
    for (int turn = 0; turn < 100; ++turn) platform::MainQueue::runReady();
    auto* table = view.findChild<quillo::TableView*>();
    ASSERT_NE(table, nullptr);
    const auto inside = table->grid()->findChildren<QWidget*>();
    ASSERT_GT(inside.size(), 80);
    struct Case {
        QAccessible::Event type;
        int announced;
    };
    for (const auto& [type, expected] : {Case{QAccessible::NameChanged, 0}, Case{QAccessible::ObjectShow, 0},
                                         Case{QAccessible::ObjectHide, 0}, Case{QAccessible::ObjectCreated, 0},
                                         Case{QAccessible::ObjectDestroyed, 0}, Case{QAccessible::Focus, int(inside.size())}}) {
        const auto announced = std::count_if(inside.begin(), inside.end(), [type = type](QWidget* widget) {
            QAccessibleEvent event(widget, type);
            return platform::ui::isAnnounced(event);
        });
        EXPECT_EQ(announced, expected) << "of " << inside.size() << " widgets, event " << type;
    }
    const auto outside = labels();
    ASSERT_FALSE(outside.empty());
    QAccessibleEvent renamed(outside.front(), QAccessible::NameChanged);
    EXPECT_TRUE(platform::ui::isAnnounced(renamed)) << "the text before the table";
}

// Chunks far from the view are hidden and keep their place: the answer is
// as tall, its blocks stand where they stood, the chunks near the view and
// one on each side show, and a chunk holding the focus stays.
TEST_F(MarkdownWidget, chunksFarFromTheViewHideAndKeepTheirPlace) {
    constexpr size_t kChunk = quillo::BlockStack::kChunkSize, kChunks = 6;
    std::string text;
    for (size_t i = 0; i < kChunks * kChunk; ++i) text += "Paragraph " + std::to_string(i) + "\n\n";
    show(text);
    const int height = view.heightForWidth(400);
    std::vector<QRect> places;
    for (auto* block : view.blockViews()) places.push_back(geometryIn(block));
    auto shownChunks = [&] {
        std::vector<size_t> shown;
        for (size_t chunk = 0; chunk < kChunks; ++chunk) {
            if (view.blockViews()[chunk * kChunk]->isVisible()) shown.push_back(chunk);
        }
        return shown;
    };
    auto stayInPlace = [&] {
        EXPECT_EQ(view.heightForWidth(400), height);
        layOut();
        for (size_t i = 0; i < places.size(); ++i) EXPECT_EQ(geometryIn(view.blockViews()[i]), places[i]) << i;
    };

    const int end = places.back().bottom();
    view.showChunksNear(end - 100, end);
    EXPECT_EQ(shownChunks(), (std::vector<size_t>{kChunks - 2, kChunks - 1}));
    stayInPlace();
    // In the middle of the third chunk.
    const int middle = places[2 * kChunk + kChunk / 2].top();
    view.showChunksNear(middle, middle + 100);
    EXPECT_EQ(shownChunks(), (std::vector<size_t>{1, 2, 3}));
    stayInPlace();

    view.showChunksNear(0, 100);
    EXPECT_EQ(shownChunks(), (std::vector<size_t>{0, 1}));
    QApplication::setActiveWindow(&view);
    labels(view.blockViews()[0])[0]->setFocus();
    ASSERT_TRUE(view.blockViews()[0]->isAncestorOf(QApplication::focusWidget()));
    view.showChunksNear(end - 100, end);
    EXPECT_EQ(shownChunks(), (std::vector<size_t>{0, kChunks - 2, kChunks - 1}));
    stayInPlace();

    // The answer goes on while its end is out of sight: the hidden chunk
    // takes its new height, and shows its blocks in place once in view.
    labels(view.blockViews()[0])[0]->clearFocus();
    view.showChunksNear(0, 100);
    ASSERT_FALSE(view.blockViews().back()->isVisible());
    show(text.substr(0, text.size() - 2) + " goes on long enough to wrap over more lines than one at this width, and on.");
    EXPECT_GT(view.heightForWidth(400), height);
    const QRect before = geometryIn(view.blockViews()[view.blockViews().size() - 2]);
    view.showChunksNear(view.heightForWidth(400) - 100, view.heightForWidth(400));
    QApplication::processEvents();
    auto* last = view.blockViews().back();
    EXPECT_TRUE(last->isVisible());
    EXPECT_EQ(geometryIn(last).top() - before.bottom() - 1, 12);
    EXPECT_EQ(last->height(), last->heightForWidth(400));
    EXPECT_GT(labels(last)[0]->height(), labels(view.blockViews()[0])[0]->height());
    EXPECT_EQ(geometryIn(last).bottom() + 1, view.heightForWidth(400));
}

// Measured without being drawn (the off-screen measuring), an answer with a
// table comes out as tall as drawn, at a width the table fits in and one it
// scrolls sideways in, past the cell limit too (written text); a long
// table's cells are given content a slice's worth per turn.
TEST_F(MarkdownWidget, aTableMeasuredOnlyIsAsTallAsDrawnAndTakesAFewRowsPerTurn) {
    auto answer = [](size_t rows) {
        std::string text = "Here is the table:\n\n| # | name | value | note |\n|---|---|---|---|\n";
        for (size_t i = 0; i < rows; ++i) {
            const std::string note = i % 7 == 3 ? "a note long enough to wrap in its cell, as it goes on and on past the "
                                                  "widest a cell is let be before its text wraps"
                                                : "ok";
            text += "| " + std::to_string(i) + " | **item " + std::to_string(i * 37) + "** | `" +
                    std::string(i % 5 + 1, 'x') + "` | " + note + " |\n";
        }
        return text + "\nAnd after it.\n";
    };
    for (size_t rows : {size_t(0), size_t(1), size_t(40), size_t(450), size_t(600)}) {
        const auto document = quillo::md::parse(answer(rows));
        for (int width : {700, 250}) {
            show(answer(rows));
            platform::MainQueue::runReady();  // a long table is built over turns
            layOut(width);
            // 600 rows are past the cell limit: the table shows as written.
            EXPECT_EQ(view.findChildren<quillo::TableView*>().size(), rows == 600 ? 0u : 1u) << rows;

            CustomMarkdownView measured;
            measured.setAttribute(Qt::WA_DontShowOnScreen);
            measured.setMeasuresOnly();
            MarkdownEnvironment environment;
            environment.imageLoader = &images.loader;
            measured.setEnvironment(environment);
            measured.resize(width, 1);
            measured.show();
            // Each turn of the main queue: how many cells the tables being
            // measured were given content in.
            size_t mostCells = 0, turns = 0;
            std::map<quillo::TableView*, size_t> cellsSet;
            std::function<void()> look = [&] {
                ++turns;
                size_t cells = 0;
                for (auto* table : measured.findChildren<quillo::TableView*>()) {
                    cells += table->work().cellsSet - cellsSet[table];
                    cellsSet[table] = table->work().cellsSet;
                }
                mostCells = std::max(mostCells, cells);
                if (!measured.isComplete()) platform::MainQueue::async(look);
            };
            platform::MainQueue::async(look);
            measured.setDocument(document);
            platform::MainQueue::runReady();
            ASSERT_TRUE(measured.isComplete()) << rows;
            EXPECT_EQ(measured.heightForWidth(width), view.heightForWidth(width)) << rows << " rows at " << width;
            EXPECT_LE(mostCells, CustomMarkdownView::kMeasuredCellsPerSlice) << rows;
            if (rows == 450) {
                EXPECT_GT(turns, 4 * rows / CustomMarkdownView::kMeasuredCellsPerSlice) << rows;
            }
        }
    }
}

// A long table, set whole, streamed in large updates or far from the view
// in a long answer, gets its cells a slice's worth per turn and ends up as
// the table measured in one go: the same column widths and row places,
// every cell's text, as tall, at a width the table fits in and one it
// scrolls sideways in.
TEST_F(MarkdownWidget, aLongTableIsBuiltAFewRowsPerTurnAndEndsUpAsTheTableBuiltInOneGo) {
    using quillo::TableView;
    constexpr size_t kRows = 450;
    auto cellTexts = [](size_t i) -> std::vector<std::string> {
        return {std::to_string(i), "item " + std::to_string(i * 37), std::string(i % 5 + 1, 'x'),
                i % 7 == 3 ? "a note long enough to wrap in its cell, as it goes on and on past the widest a cell is "
                             "let be before its text wraps"
                           : "ok"};
    };
    auto table = [&](size_t rows) {
        std::string text = "| # | name | value | note |\n|---|---|---|---|\n";
        for (size_t i = 0; i < rows; ++i) {
            const auto cells = cellTexts(i);
            text += "| " + cells[0] + " | **" + cells[1] + "** | " + cells[2] + " | " + cells[3] + " |\n";
        }
        return text;
    };
    auto answer = [&](size_t rows) { return "Here is the table:\n\n" + table(rows) + "\nAnd after it.\n"; };
    std::string longAnswer;
    for (size_t i = 0; i < 3 * quillo::BlockStack::kChunkSize; ++i) longAnswer += "Paragraph " + std::to_string(i) + "\n\n";
    longAnswer += answer(kRows);

    MarkdownEnvironment environment;
    environment.imageLoader = &images.loader;
    std::shared_ptr<const quillo::MarkupContent> whole;
    for (const auto& block : quillo::MarkdownViewParser::parse(quillo::md::parse(answer(kRows)))) {
        if (block.is<quillo::MarkupContent::Table>()) whole = std::make_shared<const quillo::MarkupContent>(block);
    }
    ASSERT_TRUE(whole);
    TableView reference;
    MarkdownEnvironment inner = environment;
    inner.containerSpacing = CustomMarkdownView::kBlockSpacing;
    reference.startMeasuring(whole, inner);
    ASSERT_TRUE(reference.measureRows(SIZE_MAX, std::chrono::steady_clock::time_point::max()));

    struct Case {
        const char* name;
        std::vector<std::string> updates;
        bool farFromView;
    };
    const Case cases[] = {
        {"set whole", {answer(kRows)}, false},
        {"streamed", {answer(1), answer(150), answer(300), answer(kRows)}, false},
        {"far from the view", {longAnswer}, true},
    };
    for (const auto& [name, updates, farFromView] : cases) {
        for (int width : {700, 250}) {
            const std::string at = std::string(name) + " at " + std::to_string(width);
            CustomMarkdownView shown;
            shown.setEnvironment(environment);
            shown.resize(width, 1);
            shown.show();
            if (farFromView) shown.showChunksNear(0, 100);
            // Each turn of the main queue, an update's included: how many
            // cells the tables were given content in.
            size_t mostCells = 0, turns = 0;
            std::map<TableView*, size_t> cellsSet;
            auto count = [&] {
                size_t cells = 0;
                for (auto* view : shown.findChildren<TableView*>()) {
                    cells += view->work().cellsSet - cellsSet[view];
                    cellsSet[view] = view->work().cellsSet;
                }
                mostCells = std::max(mostCells, cells);
            };
            for (const auto& text : updates) {
                platform::MainQueue::async([&, text] {
                    ++turns;
                    count();
                    shown.setDocument(quillo::md::parse(text));
                    count();
                });
            }
            std::function<void()> look = [&] {
                ++turns;
                count();
                if (!shown.isComplete()) platform::MainQueue::async(look);
            };
            platform::MainQueue::async(look);
            // The turns, then the layout requests they leave behind.
            for (int round = 0; round < 3; ++round) {
                platform::MainQueue::runReady();
                QApplication::processEvents();
            }
            ASSERT_TRUE(shown.isComplete()) << at;
            EXPECT_LE(mostCells, TableView::kCellsPerSlice) << at;
            EXPECT_GT(turns, 4 * kRows / TableView::kCellsPerSlice) << at;

            CustomMarkdownView measured;
            measured.setAttribute(Qt::WA_DontShowOnScreen);
            measured.setMeasuresOnly();
            measured.setEnvironment(environment);
            measured.resize(width, 1);
            measured.show();
            measured.setDocument(quillo::md::parse(updates.back()));
            platform::MainQueue::runReady();
            ASSERT_TRUE(measured.isComplete()) << at;
            EXPECT_EQ(shown.heightForWidth(width), measured.heightForWidth(width)) << at;
            if (farFromView) {
                EXPECT_TRUE(shown.findChildren<TableView*>().isEmpty()) << at << ": the table's chunk was kept";
                continue;
            }

            const auto views = shown.findChildren<TableView*>();
            ASSERT_EQ(views.size(), 1) << at;
            const TableView& built = *views[0];
            const auto& plan = built.plan();
            EXPECT_EQ(plan.columnWidths, reference.plan().columnWidths) << at;
            EXPECT_EQ(plan.dividerYs, reference.plan().dividerYs) << at;
            EXPECT_EQ(plan.height, reference.plan().height) << at;
            EXPECT_EQ(built.heightForWidth(width), reference.heightForWidth(width)) << at;
            // Each cell's text, row by row, found where the plan puts its row.
            std::vector<std::vector<std::pair<int, std::string>>> rows(kRows + 1);
            for (auto* cell : built.grid()->findChildren<quillo::InlineMarkupContentView*>()) {
                std::string text;
                for (auto* label : labels(cell)) text += label->attributedText().string();
                const QPoint corner = cell->mapTo(built.grid(), QPoint());
                const double middle = corner.y() + cell->height() / 2.0;
                size_t row = 0;
                while (row < kRows && plan.body[row].y <= middle) ++row;
                rows[row].emplace_back(corner.x(), text);
            }
            for (size_t row = 0; row <= kRows; ++row) {
                std::sort(rows[row].begin(), rows[row].end());
                std::vector<std::string> texts;
                for (const auto& [x, text] : rows[row]) texts.push_back(text);
                const std::vector<std::string> expected =
                    row == 0 ? std::vector<std::string>{"#", "name", "value", "note"} : cellTexts(row - 1);
                ASSERT_EQ(texts, expected) << at << ", row " << row;
            }
        }
    }
}

// A long table that goes, replaced once it streams past its cell limit or
// let go of with its answer, loses its cells a slice's worth per turn, as
// it was built: Qt deletes a widget's children with it, about a second's
// worth for a table of 2,000 cells on a slow machine. Replaced, it is out of
// sight and of the layout in the turn that replaces it: no cell of it stays
// on screen, and the text shown as written takes its place.
TEST_F(MarkdownWidget, aLongTableThatGoesIsDeletedAFewRowsPerTurn) {
    using quillo::TableView;
    auto answer = [](size_t rows) {
        std::string text = "Here is the table:\n\n| # | name | value | note |\n|---|---|---|---|\n";
        for (size_t i = 0; i < rows; ++i)
            text += "| " + std::to_string(i) + " | **item " + std::to_string(i * 37) + "** | `x` | ok |\n";
        return text + "\nAnd after it.\n";
    };
    // 499 rows and the head hold 2,000 cells, the most a table shows.
    constexpr size_t kRows = 499;
    enum class Goes { pastItsLimit, letGo };
    for (const Goes goes : {Goes::pastItsLimit, Goes::letGo}) {
        const char* name = goes == Goes::pastItsLimit ? "past its limit" : "let go";
        QWidget window;
        window.resize(600, 400);
        auto* shown = new CustomMarkdownView(&window);
        shown->resize(580, 1);
        window.show();
        shown->setDocument(quillo::md::parse(answer(kRows)));
        ASSERT_TRUE(testing_support::pumpUntil([&] { return shown->isComplete(); })) << name;
        const QPointer<TableView> table = shown->findChild<TableView*>();
        ASSERT_TRUE(table) << name;
        // Each cell, told when it is deleted.
        size_t cells = 0, deletedThisTurn = 0, mostPerTurn = 0;
        for (auto* cell : table->grid()->findChildren<quillo::InlineMarkupContentView*>()) {
            if (cell->parentWidget()->parentWidget() != table->grid()) continue;
            ++cells;
            QObject::connect(cell, &QObject::destroyed, [&] { ++deletedThisTurn; });
        }
        ASSERT_EQ(cells, 4 * (kRows + 1)) << name;
        auto turnEnds = [&] { mostPerTurn = std::max(mostPerTurn, std::exchange(deletedThisTurn, 0)); };

        if (goes == Goes::pastItsLimit) {
            platform::MainQueue::async([&] {
                shown->setDocument(quillo::md::parse(answer(kRows + 2)));
                turnEnds();
                // Nothing of the table within its block, whatever height
                // the block takes once laid out (none yet in this turn) for
                // the text that replaced it.
                ASSERT_TRUE(table);
                auto* block = table->parentWidget();
                EXPECT_FALSE(table->geometry().intersects(QRect(0, 0, block->width(), QWIDGETSIZE_MAX)));
                ASSERT_GE(shown->blockViews().size(), 2u);
                EXPECT_EQ(shown->blockViews()[1], block);
                EXPECT_EQ(block->layout()->indexOf(table), -1);
                EXPECT_NE(block->layout()->indexOf(shown->blockViews()[1]->branch()), -1);
            });
            std::function<void()> look = [&] {
                turnEnds();
                if (table) platform::MainQueue::async(look);
            };
            platform::MainQueue::async(look);
            platform::MainQueue::runReady();
        } else {
            shown->stopBuilding();
            // However long each call may take, it deletes a slice's worth.
            for (int call = 0; call < 1000 && !shown->dropBlocks(std::chrono::steady_clock::time_point::max()); ++call)
                turnEnds();
            turnEnds();
        }
        EXPECT_FALSE(table) << name;
        EXPECT_GT(mostPerTurn, 0u) << name;
        EXPECT_LE(mostPerTurn, TableView::kCellsPerSlice) << name;
    }
}

// Code near the long-code bound, set whole (a thread opened) or measured
// off-screen once the user is idle, is laid out a few of its chunks of
// lines per turn, as a long table is built: laying out 20 KB of code in
// one turn held the window for a tenth of a second. Measured, it comes out
// as tall as drawn.
TEST_F(MarkdownWidget, longCodeIsLaidOutAFewChunksPerTurnAndMeasuredAsTallAsDrawn) {
    using quillo::MarkdownCodeBlockView;
    std::string code;
    for (int i = 0; code.size() < 20'000; ++i)
        code += "static int scaled" + std::to_string(i) + "(int p) { return p * " + std::to_string(i % 7) + "; }\n";
    ASSERT_LT(code.size(), MarkdownCodeBlockView::kLongCodeBytes);
    const auto document = quillo::md::parse("Code:\n\n```cpp\n" + code + "```\n\nAfter it.\n");
    constexpr int kWidth = 500;
    int drawnHeight = 0;
    for (const bool measuresOnly : {false, true}) {
        const char* name = measuresOnly ? "measured" : "drawn";
        CustomMarkdownView shown;
        if (measuresOnly) {
            shown.setAttribute(Qt::WA_DontShowOnScreen);
            shown.setMeasuresOnly();
        }
        shown.setEnvironment(MarkdownEnvironment{});
        shown.resize(kWidth, 1);
        shown.show();
        // Each turn of the main queue, the update's included: the characters
        // the code's documents were given.
        size_t added = 0, mostPerTurn = 0, turns = 0;
        std::set<QTextDocument*> followed;
        auto follow = [&] {
            for (auto* view : shown.findChildren<MarkdownCodeBlockView*>()) {
                if (!view->codeText() || !followed.insert(&view->codeText()->document()).second) continue;
                // A document made in this turn was given its text in it.
                QTextDocument& document = view->codeText()->document();
                added += size_t(document.characterCount() - 1);
                QObject::connect(&document, &QTextDocument::contentsChange,
                                 [&](int, int, int charsAdded) { added += size_t(charsAdded); });
            }
        };
        auto turnEnds = [&] {
            ++turns;
            follow();
            mostPerTurn = std::max(mostPerTurn, std::exchange(added, 0));
        };
        platform::MainQueue::async([&] {
            follow();
            shown.setDocument(document);
            turnEnds();
        });
        std::function<void()> look = [&] {
            turnEnds();
            if (!shown.isComplete()) platform::MainQueue::async(look);
        };
        platform::MainQueue::async(look);
        for (int round = 0; round < 3; ++round) {
            platform::MainQueue::runReady();
            QApplication::processEvents();
        }
        ASSERT_TRUE(shown.isComplete()) << name;
        EXPECT_FALSE(followed.empty()) << name;
        EXPECT_LE(mostPerTurn, MarkdownCodeBlockView::kCodeBytesPerSlice) << name;
        EXPECT_GE(turns, code.size() / MarkdownCodeBlockView::kCodeBytesPerSlice) << name;
        if (!measuresOnly) {
            auto* view = shown.findChild<MarkdownCodeBlockView*>();
            ASSERT_TRUE(view && view->codeText());
            EXPECT_EQ(view->codeText()->document().toPlainText().toStdString() + "\n", code);
            drawnHeight = shown.heightForWidth(kWidth);
        } else {
            EXPECT_EQ(shown.heightForWidth(kWidth), drawnHeight);
        }
    }
}

TEST_F(MarkdownWidget, anInlineImageShowsItsAltTextThenAtMostOneHundredWide) {
    show("before ![the alt](https://img.example/p.png) after ![gone](https://img.example/missing.png)"
         " ![local](file:///etc/passwd) ![none]()");
    auto imageViews = view.findChildren<InlineImageView*>();
    ASSERT_EQ(imageViews.size(), 4u);
    EXPECT_EQ(imageViews[0]->findChild<RichTextLabel*>()->attributedText().string(), "the alt");
    imageViews[0]->loadButton()->click();
    imageViews[1]->loadButton()->click();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return imageViews[0]->isLoaded(); }));
    layOut();
    // 200 by 100 shown in a frame 100 wide; in a narrower row, narrower.
    EXPECT_EQ(imageViews[0]->heightForWidth(400), 50);
    EXPECT_EQ(imageViews[0]->heightForWidth(60), 30);
    EXPECT_EQ(imageViews[0]->sizeHint(), QSize(100, 50));
    // The failure and the refused scheme keep their alternative text, the
    // refused one without a button; no address means nothing shown at all.
    ASSERT_TRUE(testing_support::pumpUntil([&] { return images.fetches() == 2; }));
    EXPECT_FALSE(imageViews[1]->isLoaded());
    EXPECT_FALSE(imageViews[2]->isLoaded());
    EXPECT_EQ(imageViews[2]->loadButton(), nullptr);
    EXPECT_EQ(imageViews[2]->findChild<RichTextLabel*>()->attributedText().string(), "local");
    EXPECT_TRUE(imageViews[3]->isHidden());
    // The rows of one line stand one below the other.
    const auto rows = labels();
    EXPECT_EQ(rows.front()->attributedText().string(), "before ");
    EXPECT_LT(geometryIn(rows.front()).bottom(), geometryIn(imageViews[0]).top());
}

// An image names a host the answer chose: nothing reaches it until the user
// presses the image's button, drawn or drawn again. The press fetches that
// image once; a failure (the tap speaks no TLS) leaves the alternative text
// and is not tried again by itself.
TEST_F(MarkdownWidget, anImageReachesItsHostOnlyAfterItsButtonIsPressed) {
    fakes::ConnectionTap tap;
    ImageLoader network;
    MarkdownEnvironment environment;
    environment.imageLoader = &network;
    const std::string answer = "See ![the diagram](" + tap.httpsURL("/p.png?q=secret") + ") here.";
    auto draw = [&](CustomMarkdownView& drawn) {
        drawn.setEnvironment(environment);
        drawn.setDocument(quillo::md::parse(answer));
        drawn.resize(400, std::max(1, drawn.heightForWidth(400)));
        drawn.show();
        QApplication::processEvents();
        platform::MainQueue::runReady();
    };
    draw(view);
    {
        CustomMarkdownView again;
        draw(again);
    }
    CustomMarkdownView shownAgain;
    draw(shownAgain);
    EXPECT_EQ(network.fetchesStarted(), 0u);
    EXPECT_EQ(tap.connections(), 0);

    auto* image = shownAgain.findChild<InlineImageView*>();
    ASSERT_NE(image, nullptr);
    auto* button = image->findChild<QPushButton*>();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), "Load image");
    EXPECT_EQ(button->accessibleName(), "Load image");
    EXPECT_TRUE(button->focusPolicy() & Qt::TabFocus);
    EXPECT_EQ(image->findChild<RichTextLabel*>()->attributedText().string(), "the diagram");
    auto* host = image->findChild<QLabel*>();
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->text(), "127.0.0.1");

    // Pressed from the keyboard.
    QTest::keyClick(button, Qt::Key_Space);
    ASSERT_TRUE(testing_support::eventually([&] { return tap.connections() == 1; }));
    ASSERT_TRUE(testing_support::pumpUntil([&] { return button->isVisible(); }));
    EXPECT_FALSE(image->isLoaded());
    EXPECT_EQ(image->findChild<RichTextLabel*>()->attributedText().string(), "the diagram");
    // The other views, and a view drawn anew, wait for a press of their own.
    CustomMarkdownView afterFailure;
    draw(afterFailure);
    EXPECT_EQ(network.fetchesStarted(), 1u);
    EXPECT_EQ(tap.connections(), 1);
}

// What an image shows until it is asked for: its alternative text, the host
// and the button, readable in both appearances. A look-alike host shows as
// it is reached; an address images never load from has no button.
TEST_F(MarkdownWidget, anImageNotYetAskedForShowsItsTextHostAndButton) {
    struct Case {
        const char* address;
        const char* host;  // empty: no button
    };
    const Case cases[] = {
        {"https://img.example/p.png", "img.example"},
        {"https://user@img.example:8443/p.png", "img.example"},
        {"https://%69mg.example/p.png", "img.example"},
        {"https://\xd0\xb0pple.com/p.png", "xn--pple-43d.com"},
        {"http://img.example/p.png", ""},
        {"file:///etc/passwd", ""},
    };
    for (const Case& c : cases) {
        show(std::string("![alt text](") + c.address + ")");
        auto* image = view.findChild<InlineImageView*>();
        ASSERT_NE(image, nullptr) << c.address;
        auto* button = image->findChild<QPushButton*>();
        EXPECT_EQ(button && button->isVisible(), *c.host != 0) << c.address;
        auto* host = image->findChild<QLabel*>();
        if (*c.host) {
            ASSERT_NE(host, nullptr) << c.address;
            EXPECT_EQ(host->text().toStdString(), c.host) << c.address;
        }
    }
    EXPECT_EQ(images.fetches(), 0);
    for (auto appearance : {platform::ui::Appearance::light, platform::ui::Appearance::dark}) {
        testing_support::ScopedAppearance scoped(appearance);
        show("Here is the chart:\n\n![A bar chart of the weekly build times](https://charts.example/builds.png)\n\n"
             "And the rest of the answer.");
        layOut(420);
        auto* image = view.findChild<InlineImageView*>();
        ASSERT_NE(image, nullptr);
        EXPECT_GE(image->height(), image->findChild<QPushButton*>()->geometry().bottom());
        testing_support::expectPicture(view, testing_support::textRowsIn(view));
    }
}

TEST_F(MarkdownWidget, drawsAMixedAnswerInBothAppearances) {
    const std::string answer =
        "Here is **what changed** in *the parser*, with `inline code` and a [link](https://example.com).\n"
        "A second line after a soft break, ~~struck~~ text.\n\n"
        "---\n\n"
        "![a picture](https://img.example/p.png) under the rule.\n\n"
        "```swift\nlet answer = 42\n```\n\n"
        "- one\n- two\n\n> Tip: quotes come with part two.\n";
    for (auto appearance : {platform::ui::Appearance::light, platform::ui::Appearance::dark}) {
        testing_support::ScopedAppearance scoped(appearance);
        show(answer);
        auto* image = view.findChild<InlineImageView*>();
        if (!image->isLoaded()) image->loadButton()->click();
        ASSERT_TRUE(testing_support::pumpUntil([&] { return image->isLoaded(); }));
        layOut(480);
        EXPECT_EQ(view.blockViews().size(), 6u);
        testing_support::expectPicture(view, testing_support::textRowsIn(view));
    }
}

TEST_F(MarkdownWidget, anImageInALinkOpensTheLinkEvenBeforeItLoads) {
    std::vector<std::string> opened;
    quillo::setLinkOpener([&](const std::string& url) { opened.push_back(url); });
    show("[![alt](https://img.example/slow.png)](https://example.com/page)");
    auto* image = view.findChild<InlineImageView*>();
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(image->isClickable());
    const QPoint centre = image->rect().center();
    QMouseEvent press(QEvent::MouseButtonPress, centre, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, centre, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(image, &press);
    QApplication::sendEvent(image, &release);
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.com/page"});
}

TEST_F(MarkdownWidget, aBlockKeepsItsViewAndLoadedImageWhileTheAnswerGrows) {
    show("Intro\n\nLook ![pic](https://img.example/p.png)");
    ASSERT_EQ(view.blockViews().size(), 2u);
    auto* image = view.findChild<InlineImageView*>();
    image->loadButton()->click();
    ASSERT_TRUE(testing_support::pumpUntil([&] { return image->isLoaded(); }));
    QWidget* firstBranch = view.blockViews()[0]->branch();
    QWidget* secondBranch = view.blockViews()[1]->branch();

    // Streaming: the same blocks grow, a third arrives.
    show("Intro, longer\n\nLook ![pic](https://img.example/p.png) and more\n\nThird");
    ASSERT_EQ(view.blockViews().size(), 3u);
    EXPECT_EQ(view.blockViews()[0]->branch(), firstBranch);
    EXPECT_EQ(view.blockViews()[1]->branch(), secondBranch);
    EXPECT_EQ(view.findChild<InlineImageView*>(), image);
    EXPECT_TRUE(image->isLoaded());
    EXPECT_EQ(images.fetches(), 1);

    // Another kind at a position is a new view.
    QPointer<QWidget> replaced = firstBranch;
    show("# Intro\n\nLook ![pic](https://img.example/p.png) and more");
    ASSERT_EQ(view.blockViews().size(), 2u);
    EXPECT_TRUE(replaced.isNull());
    EXPECT_EQ(view.blockViews()[1]->branch(), secondBranch);

    // A new block with an image already loaded shows it at once.
    show("# Intro\n\n---\n\n![pic](https://img.example/p.png)");
    const auto imageViews = view.findChildren<InlineImageView*>();
    ASSERT_EQ(imageViews.size(), 1u);
    EXPECT_TRUE(imageViews[0]->isLoaded());
    EXPECT_EQ(images.fetches(), 1);
}

TEST_F(MarkdownWidget, aBlockWhoseNewContentHashesAlikeIsStillUpdated) {
    using MC = quillo::MarkupContent;
    // Two texts of one length whose 64-bit hashes are equal. Found by
    // search: random letters for both first words until the two states
    // after them differ only in the low seven bits of each byte, then
    // second words whose difference is that of the states, letter by
    // letter, so the states after the second words are the same.
    const MC first = MC::Text{"HHODHFg9PAAapVAA"};
    const MC second = MC::Text{"FgkG4eLQ8t63697N"};
    ASSERT_EQ(quillo::hashValue(first), quillo::hashValue(second));
    quillo::MarkupContentView block(&view);
    block.setContent(first, {});
    block.setContent(second, {});
    EXPECT_EQ(block.branch()->findChild<RichTextLabel*>()->attributedText().string(), "FgkG4eLQ8t63697N");
}

TEST_F(MarkdownWidget, blockLevelKindsGetTheirSettings) {
    using MC = quillo::MarkupContent;
    using IMC = quillo::InlineMarkupContent;
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    struct Case {
        MC content;
        bool bold, italic, struck;
    };
    const std::vector<Case> cases = {
        {MC::Strong{{IMC::Text{"s"}}}, true, false, false},
        {MC::Emphasis{{IMC::Text{"e"}}}, false, true, false},
        {MC::Strikethrough{{IMC::Text{"x"}}}, false, false, true},
        {MC::Text{"**literal** `marks`"}, false, false, false},
    };
    for (const Case& c : cases) {
        auto* block = new quillo::MarkupContentView(&host);
        layout->addWidget(block);
        block->setContent(c.content, {});
        auto* label = block->findChild<RichTextLabel*>();
        ASSERT_NE(label, nullptr);
        const QString text = QString::fromStdString(label->attributedText().string());
        const QTextCharFormat format = formatOf(label, text);
        EXPECT_EQ(format.font().bold(), c.bold) << text.toStdString();
        EXPECT_EQ(format.font().italic(), c.italic) << text.toStdString();
        EXPECT_EQ(format.fontStrikeOut(), c.struck) << text.toStdString();
    }
    EXPECT_EQ(layout->itemAt(3)->widget()->findChild<RichTextLabel*>()->attributedText().string(), "**literal** `marks`");

    // A soft break takes no room; inline code sits on its rounded box.
    auto* softBreak = new quillo::MarkupContentView(&host);
    softBreak->setContent(MC::SoftBreak{}, {});
    EXPECT_TRUE(softBreak->isHidden());
    auto* code = new quillo::MarkupContentView(&host);
    code->setContent(MC::InlineCode{""}, {});
    auto* codeView = code->findChild<quillo::InlineCodeView*>();
    ASSERT_NE(codeView, nullptr);
    EXPECT_GE(codeView->sizeHint().width(), 8);
    EXPECT_GE(codeView->sizeHint().height(), 4);
}

TEST_F(MarkdownWidget, inlineHtmlDrawsInOneRowAndKeepsItsEnclosingLink) {
    show("Inline <kbd>Ctrl</kbd>+<kbd>C</kbd>, <span>plain</span> and a [<b>bold</b>](https://example.com) z");
    const auto rows = labels();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->attributedText().string(), "Inline Ctrl+C, plain and a bold z");
    EXPECT_EQ(formatOf(rows[0], "Ctrl").font().family(), "DejaVu Sans Mono");
    EXPECT_TRUE(formatOf(rows[0], "bold").font().bold());
    EXPECT_EQ(formatOf(rows[0], "bold").anchorHref(), "https://example.com");
    EXPECT_FALSE(formatOf(rows[0], " z").isAnchor());
    EXPECT_TRUE(view.findChildren<quillo::HTMLView*>().empty());
    // One line of text high, not a row per tag.
    EXPECT_LT(view.heightForWidth(400), 2 * rows[0]->heightForWidth(400) + 1);
}
