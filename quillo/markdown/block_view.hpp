#pragma once
// What every block's view is: the markup content view keeps one of these as
// its branch and hands it the block's content.
#include <QWidget>

#include "quillo/markdown/markdown_environment.hpp"
#include "quillo/markdown/markup_content.hpp"

namespace quillo {

// The view of one kind of block, updated in place with new content of the
// same kind.
class BlockView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void setContent(const MarkupContent& content, const MarkdownEnvironment& environment) = 0;
};

}  // namespace quillo
