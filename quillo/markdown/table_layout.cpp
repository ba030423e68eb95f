#include "quillo/markdown/table_layout.hpp"

#include <algorithm>

namespace quillo {

TableLayoutPlan planTableLayout(const std::vector<CellSize>& head, const std::vector<std::vector<CellSize>>& body) {
    using Plan = TableLayoutPlan;
    Plan plan;
    const size_t lastHeadColumn = head.empty() ? static_cast<size_t>(-1) : head.size() - 1;
    auto leading = [](size_t column) { return column == 0 ? Plan::kHorizontalSpacing : 0.0; };
    auto trailing = [&](size_t column) { return column == lastHeadColumn ? Plan::kHorizontalSpacing : 0.0; };

    auto measure = [&](const std::vector<CellSize>& row) {
        if (plan.columnWidths.size() < row.size()) plan.columnWidths.resize(row.size(), 0);
        for (size_t i = 0; i < row.size(); ++i) {
            plan.columnWidths[i] = std::max(plan.columnWidths[i], row[i].width + leading(i) + trailing(i));
        }
    };
    measure(head);
    for (const auto& row : body) measure(row);

    double y = Plan::kVerticalSpacing;
    auto place = [&](const std::vector<CellSize>& sizes) {
        Plan::Row row;
        row.y = y;
        double x = 0;
        for (size_t i = 0; i < sizes.size(); ++i) {
            Plan::Cell cell;
            cell.x = x;
            cell.width = plan.columnWidths[i];
            cell.leadingPadding = leading(i);
            cell.trailingPadding = trailing(i);
            double padded = sizes[i].width + cell.leadingPadding + cell.trailingPadding;
            cell.contentX = x + (cell.width - padded) / 2 + cell.leadingPadding;
            row.cells.push_back(cell);
            row.height = std::max(row.height, sizes[i].height);
            x += cell.width + Plan::kColumnSpacing;
        }
        plan.width = std::max(plan.width, sizes.empty() ? 0.0 : x - Plan::kColumnSpacing);
        y += row.height + Plan::kVerticalSpacing;
        return row;
    };
    auto divider = [&] {
        plan.dividerYs.push_back(y);
        y += Plan::kDividerHeight + Plan::kVerticalSpacing;
    };

    plan.head = place(head);
    divider();
    for (size_t r = 0; r < body.size(); ++r) {
        plan.body.push_back(place(body[r]));
        if (r + 1 < body.size()) divider();
    }
    plan.height = y;  // the last part's spacing is the bottom padding
    return plan;
}

}  // namespace quillo
