#include "quillo/markdown/block_view_factory.hpp"

#include <QVBoxLayout>

#include "platform/ui/appearance.hpp"
#include "quillo/markdown/block_quote_view.hpp"
#include "quillo/markdown/code_block_view.hpp"
#include "quillo/markdown/directive_views.hpp"
#include "quillo/markdown/heading_view.hpp"
#include "quillo/markdown/html_view.hpp"
#include "quillo/markdown/inline_markup_content_view.hpp"
#include "quillo/markdown/link_view.hpp"
#include "quillo/markdown/list_views.hpp"
#include "quillo/markdown/plain_text_view.hpp"
#include "quillo/markdown/rich_text_label.hpp"
#include "quillo/markdown/table_view.hpp"
#include "quillo/shell/view_colors.hpp"

namespace quillo {

using MC = MarkupContent;

namespace {

// A block-level text, shown verbatim and wrapped; a long one (what passed
// a cap) in a view of bounded height.
class TextBlockView : public BlockView {
public:
    static constexpr size_t kLongText = 8 * 1024;

    TextBlockView() : layout_(new QVBoxLayout(this)) { layout_->setContentsMargins(0, 0, 0, 0); }
    void setContent(const MarkupContent& content, const MarkdownEnvironment& environment) override {
        const auto& text = content.as<MC::Text>()->text;
        if (!plain_ && text.size() > kLongText) {
            delete label_;
            label_ = nullptr;
            plain_ = new PlainTextView(this);
            layout_->addWidget(plain_);
        }
        if (plain_) {
            plain_->setText(text, environment);
            return;
        }
        if (!label_) {
            label_ = new RichTextLabel(this);
            layout_->addWidget(label_);
        }
        label_->setAttributedText(AttributedString(text.str()), environment);
    }

private:
    QVBoxLayout* layout_;
    RichTextLabel* label_ = nullptr;
    PlainTextView* plain_ = nullptr;
};

// A thin horizontal line across the offered width.
class DividerView : public BlockView {
public:
    DividerView() {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setAutoFillBackground(true);
        platform::ui::setColorRule(this, QPalette::Window, colorRule(ViewColor::divider));
    }
    void setContent(const MarkupContent&, const MarkdownEnvironment&) override {}
};

class InlineCodeBlockView : public BlockView {
public:
    InlineCodeBlockView() : code_(new InlineCodeView(this)) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(code_, 0, Qt::AlignLeft);
    }
    void setContent(const MarkupContent& content, const MarkdownEnvironment& environment) override {
        code_->setCode(content.as<MC::InlineCode>()->code, environment);
    }

private:
    InlineCodeView* code_;
};

// Paragraphs, and strong, emphasised and struck-through blocks: inline
// content, the last three with the body font made bold or italic, or struck
// through.
class InlineBlockView : public BlockView {
public:
    InlineBlockView() : view_(new InlineMarkupContentView(this)) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(view_);
    }
    void setContent(const MarkupContent& content, const MarkdownEnvironment& environment) override {
        MarkdownEnvironment inner = environment;
        const MC::Inlines* children = nullptr;
        if (const auto* paragraph = content.as<MC::Paragraph>()) {
            children = &paragraph->children;
        } else if (const auto* strong = content.as<MC::Strong>()) {
            children = &strong->children;
            inner.font = Font::body().bold();
        } else if (const auto* emphasis = content.as<MC::Emphasis>()) {
            children = &emphasis->children;
            inner.font = Font::body().italic();
        } else if (const auto* strikethrough = content.as<MC::Strikethrough>()) {
            children = &strikethrough->children;
            inner.strikethrough = true;
        }
        view_->setInlineContents(*children, inner);
    }

private:
    InlineMarkupContentView* view_;
};

// Draws nothing and takes no room.
class EmptyBlockView : public BlockView {
public:
    void setContent(const MarkupContent&, const MarkdownEnvironment&) override {}
};

}  // namespace

BlockView* makeBlockView(const MarkupContent& content) {
    return std::visit(
        [](const auto& c) -> BlockView* {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, MC::Text>) return new TextBlockView();
            else if constexpr (std::is_same_v<C, MC::ThematicBreak>) return new DividerView();
            else if constexpr (std::is_same_v<C, MC::InlineCode>) return new InlineCodeBlockView();
            else if constexpr (std::is_same_v<C, MC::Strong> || std::is_same_v<C, MC::Strikethrough> ||
                               std::is_same_v<C, MC::Emphasis> || std::is_same_v<C, MC::Paragraph>)
                return new InlineBlockView();
            else if constexpr (std::is_same_v<C, MC::SoftBreak>) return new EmptyBlockView();
            else if constexpr (std::is_same_v<C, MC::DoxygenParameter>) return new DoxygenParameterView();
            else if constexpr (std::is_same_v<C, MC::DoxygenReturns>) return new DoxygenReturnsView();
            else if constexpr (std::is_same_v<C, MC::BlockDirective>) return new BlockDirectiveView();
            else if constexpr (std::is_same_v<C, MC::HTMLBlock>) return new HTMLView();
            else if constexpr (std::is_same_v<C, MC::CodeBlock>) return new MarkdownCodeBlockView();
            else if constexpr (std::is_same_v<C, MC::Link>) return new LinkView();
            else if constexpr (std::is_same_v<C, MC::Heading>) return new HeadingView();
            else if constexpr (std::is_same_v<C, MC::BlockQuote>) return new BlockQuoteView();
            else if constexpr (std::is_same_v<C, MC::OrderedList>) return new OrderedListView();
            else if constexpr (std::is_same_v<C, MC::UnorderedList>) return new UnorderedListView();
            else if constexpr (std::is_same_v<C, MC::Table>) return new TableView();
            else static_assert(sizeof(C) == 0, "every kind has its view");
        },
        content.value);
}

}  // namespace quillo
