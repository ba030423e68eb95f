#pragma once
// A Markdown table: a bold head row, a divider, the body rows with dividers
// between them, inside a thin border, every column as wide as its widest
// cell (the plan of table_layout.hpp). Widths follow the content each time
// it changes. A table wider than the answer scrolls sideways rather than
// being cut off. A long table is built a few rows per turn: the rows a
// content brings are given cells, content and sizes a slice's worth at a
// time, the rest on the turns after; until then the rows it came with keep
// a room as tall as the rows built so far, so a table set whole stands at
// about its height at once, and rows streamed in later come as they are
// built. Let go of, it deletes its rows the same way, from the last.
#include <QWidget>
#include <chrono>
#include <memory>
#include <vector>

#include "quillo/markdown/block_stack.hpp"
#include "quillo/markdown/block_view.hpp"
#include "quillo/markdown/table_layout.hpp"

class QScrollArea;

namespace quillo {

class InlineMarkupContentView;

class TableView : public BlockView {
    Q_OBJECT
public:
    // Longer cell text wraps at this width.
    static constexpr int kMaxCellWidth = 320;

    // Per turn, a table gives content to this many of its cells at most
    // (a row at least), and spends a slice (BlockStack::kChunkSlice); let
    // go of, it deletes as many.
    static constexpr size_t kCellsPerSlice = 64;

    explicit TableView(QWidget* parent = nullptr);
    void setContent(const MarkupContent& content, const MarkdownEnvironment& environment) override;
    // Whether every row of the content set has its cells.
    bool isBuilt() const override;
    // Builds no more, and deletes its last rows while the budget allows.
    bool dropWidgets(Teardown& budget) override;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Measuring only, on a view given no content: the table's cells are
    // given content and measured a few rows per call, and let go of, the
    // view's height coming out as setContent would make it. The first call
    // measures the head; a call stops before the row that would take it
    // past `cells` cells, or once the deadline passed, having measured the
    // head or a row at least. True once every row is measured.
    void startMeasuring(std::shared_ptr<const MarkupContent> content, const MarkdownEnvironment& environment);
    bool measureRows(size_t cells, std::chrono::steady_clock::time_point deadline);

    const TableLayoutPlan& plan() const;
    // The cells given content and the cells measured so far: an update
    // costs the cells it changed, not the table.
    struct Work {
        size_t cellsSet = 0;
        size_t cellsMeasured = 0;
    };
    const Work& work() const;
    QWidget* grid() const;
    QScrollArea* scrollArea() const { return scroll_; }
    bool scrollsSideways() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // After a slice of building: the next one, and the answer's stack told
    // when building starts and ends.
    void builtSlice(bool built);

    class Grid;
    Grid* grid_;
    QScrollArea* scroll_;
    SliceByTurn slices_{*this};
};

}  // namespace quillo
