#pragma once
// A link met among the blocks: its text, clickable when the destination
// parses as a URL (and opening as the link policy allows), announced by its
// title when it has one.
#include "quillo/markdown/block_view.hpp"

namespace quillo {

class InlineMarkupContentView;

class LinkView : public BlockView {
    Q_OBJECT
public:
    explicit LinkView(QWidget* parent = nullptr);
    void setContent(const MarkupContent& content, const MarkdownEnvironment& environment) override;
    InlineMarkupContentView* text() const { return text_; }

private:
    InlineMarkupContentView* text_;
};

}  // namespace quillo
