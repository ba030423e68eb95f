#pragma once
// Where the parts of a Markdown table go, as a pure function of the sizes
// its cells want: every column as wide as its widest cell (head included,
// the outer columns with their 10-pt padding), cells centred in their
// columns, the head row, a divider under it and one between body rows, all
// inside a 1-pt border with 8 pt above the head and below the last row.
// Widths follow the content every time it is laid out, so a table that grows
// while an answer streams is never held to its first widths.
#include <cstddef>
#include <vector>

namespace quillo {

struct CellSize {
    double width = 0;
    double height = 0;
};

struct TableLayoutPlan {
    static constexpr double kHorizontalSpacing = 10;  // before the first and after the last column
    static constexpr double kVerticalSpacing = 8;     // between the stacked parts, above and below
    static constexpr double kColumnSpacing = 8;       // between the cells of a row
    static constexpr double kDividerHeight = 1;
    static constexpr double kBorderWidth = 1;

    struct Cell {
        double x = 0;  // the column's left edge
        double width = 0;  // the column's width
        double contentX = 0;  // where the cell's content starts, centred in the column
        double leadingPadding = 0;
        double trailingPadding = 0;
    };
    struct Row {
        double y = 0;
        double height = 0;
        std::vector<Cell> cells;
    };

    std::vector<double> columnWidths;
    Row head;
    std::vector<Row> body;
    std::vector<double> dividerYs;  // the top of each divider
    double width = 0;               // the widest row: what dividers and the border span
    double height = 0;              // from the top to the bottom padding included
};

// `head` holds one entry per head item (a column as the table counts them);
// body rows may hold more or fewer cells. The trailing padding goes to the
// cell at the position of the last head item, in every row.
TableLayoutPlan planTableLayout(const std::vector<CellSize>& head, const std::vector<std::vector<CellSize>>& body);

// The same plan kept as rows change, for a table that grows while an answer
// streams: a change plans again from the first row it touched, all rows only
// when a column's width changed, and a column's width is found again from
// every row only when its widest cell narrowed.
class TableLayout {
public:
    void setHead(std::vector<CellSize> head);
    void setRowCount(size_t count);
    void setRow(size_t row, std::vector<CellSize> cells);

    // Plans the sizes set so far.
    const TableLayoutPlan& replan();
    const TableLayoutPlan& plan() const { return plan_; }
    // Of the last replan(): whether the head and every row were placed
    // again, else the first body row that was (the row count when none).
    bool replannedAll() const { return replannedAll_; }
    size_t replannedFrom() const { return replannedFrom_; }

private:
    double padded(size_t column, double width) const;
    void widen(const std::vector<CellSize>& cells);
    // A cell of `width` in `column` narrowed or went: when it was the
    // widest, the column's width is found again.
    void narrow(size_t column, double width);
    void countRow(size_t cells, int change);
    TableLayoutPlan::Row place(const std::vector<CellSize>& cells, double& y);
    void divide(double& y);

    std::vector<CellSize> head_;
    std::vector<std::vector<CellSize>> body_;
    std::vector<double> widths_;  // kept up to date as rows change
    std::vector<bool> narrowed_;  // columns to find again from every row
    // How many rows (head included) have each number of cells: the widest
    // row sets the plan's width. The head, empty at first, counts.
    std::vector<size_t> rowsWithCells_{1};
    bool headChanged_ = true;
    size_t firstChanged_ = 0;
    TableLayoutPlan plan_;
    bool replannedAll_ = false;
    size_t replannedFrom_ = 0;
};

}  // namespace quillo
