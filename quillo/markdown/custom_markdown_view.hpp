#pragma once
// quillo/markdown: answers as documents: the Markdown model, the sanitiser
// and link policy, code highlighting, and the widgets that draw them.
//
// A parsed message drawn as Markdown: the document is converted into its
// blocks (at every update, or where it was parsed) and each block drawn by a
// MarkupContentView, 12
// apart, leading-aligned, each as tall as its content at the offered width.
// Blocks are kept by position, so while an answer streams the blocks
// already shown stay and keep their state.
#include <vector>

#include "quillo/markdown/block_stack.hpp"
#include "quillo/markdown/document.hpp"
#include "quillo/markdown/markdown_environment.hpp"
#include "quillo/markdown/markdown_view_parser.hpp"

namespace quillo {

class CustomMarkdownView : public BlockStack {
    Q_OBJECT
public:
    explicit CustomMarkdownView(QWidget* parent = nullptr);

    void setDocument(const md::Document& document);
    // Blocks converted already, with their hashes: only the blocks whose
    // hash changed are compared and drawn again.
    void setConverted(std::shared_ptr<const MarkdownViewParser::Converted> converted);
    // The font, appearance and the like around the view; draws again.
    void setEnvironment(const MarkdownEnvironment& environment);
    const MarkdownEnvironment& environment() const { return environment_; }

    static constexpr int kBlockSpacing = 12;
    const std::vector<MarkupContentView*>& blockViews() const { return views(); }

private:
    void render();

    std::shared_ptr<const MarkdownViewParser::Converted> converted_;
    MarkdownEnvironment environment_;
};

}  // namespace quillo
