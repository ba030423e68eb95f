#pragma once
// quillo/markdown: answers as documents: the Markdown model, the sanitiser
// and link policy, code highlighting, and the widgets that draw them.
//
// A parsed message drawn as Markdown: the document is converted into its
// blocks at every update and each block drawn by a MarkupContentView, 12
// apart, leading-aligned, each as tall as its content at the offered width.
// Blocks are kept by position, so while an answer streams the blocks
// already shown stay and keep their state.
#include <vector>

#include "quillo/markdown/block_stack.hpp"
#include "quillo/markdown/document.hpp"
#include "quillo/markdown/markdown_environment.hpp"

namespace quillo {

class CustomMarkdownView : public BlockStack {
    Q_OBJECT
public:
    explicit CustomMarkdownView(QWidget* parent = nullptr);

    void setDocument(const md::Document& document);
    // The font, appearance and the like around the view; draws again.
    void setEnvironment(const MarkdownEnvironment& environment);
    const MarkdownEnvironment& environment() const { return environment_; }

    static constexpr int kBlockSpacing = 12;
    const std::vector<MarkupContentView*>& blockViews() const { return views(); }

private:
    void render();

    md::Document document_;
    MarkdownEnvironment environment_;
};

}  // namespace quillo
