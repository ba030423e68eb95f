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

}  // namespace quillo
