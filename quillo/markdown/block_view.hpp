#pragma once
// What every block's view is: the markup content view keeps one of these as
// its branch and hands it the block's content.
#include <QWidget>
#include <algorithm>
#include <cstddef>

#include "quillo/markdown/markdown_environment.hpp"
#include "quillo/markdown/markup_content.hpp"

namespace quillo {

// What one turn may delete of blocks let go of: Qt deletes a widget's
// children with it, so a block of thousands of widgets (a long table) is
// let go of a few at a time. Counted in table cells: the first row goes
// whatever it holds; after it, none that would take the count past `cells`.
struct Teardown {
    size_t cells;
    size_t spent = 0;
    bool allows(size_t more) const { return spent == 0 || spent + more <= cells; }
    void spend(size_t count) { spent += std::max<size_t>(count, 1); }
};

// The view of one kind of block, updated in place with new content of the
// same kind.
class BlockView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void setContent(const MarkupContent& content, const MarkdownEnvironment& environment) = 0;
    // Letting go: deletes what of its widgets the budget allows; true once
    // the few left go at once with the view. Most blocks hold few.
    virtual bool dropWidgets(Teardown&) { return true; }
    // Whether it shows its whole content: a long table or long code is
    // built over several turns. Most blocks are built at once.
    virtual bool isBuilt() const { return true; }
};

}  // namespace quillo
