#pragma once
// A heading: its text in the bold body font at every level (the level's
// font set around it would be overridden by the text's own, so none is
// set), with a thin rule right under headings of levels 1 and 2.
#include "quillo/markdown/block_view.hpp"

namespace quillo {

class InlineMarkupContentView;

class HeadingView : public BlockView {
    Q_OBJECT
public:
    explicit HeadingView(QWidget* parent = nullptr);
    void setContent(const MarkupContent& content, const MarkdownEnvironment& environment) override;

    static Font font(int64_t level);
    static bool hasRule(int64_t level) { return level <= 2; }

    InlineMarkupContentView* text() const { return text_; }
    QWidget* rule() const { return rule_; }

private:
    InlineMarkupContentView* text_;
    QWidget* rule_;
};

}  // namespace quillo
