#include "quillo/markdown/table_layout.hpp"

#include <algorithm>

namespace quillo {

using Plan = TableLayoutPlan;

TableLayoutPlan planTableLayout(const std::vector<CellSize>& head, const std::vector<std::vector<CellSize>>& body) {
    TableLayout layout;
    layout.setHead(head);
    layout.setRowCount(body.size());
    for (size_t r = 0; r < body.size(); ++r) layout.setRow(r, body[r]);
    return layout.replan();
}

void TableLayout::countRow(size_t cells, int change) {
    if (rowsWithCells_.size() <= cells) rowsWithCells_.resize(cells + 1, 0);
    rowsWithCells_[cells] += change;
}

void TableLayout::setHead(std::vector<CellSize> head) {
    countRow(head_.size(), -1);
    head_ = std::move(head);
    countRow(head_.size(), +1);
    // The head's count decides the paddings: every width is found again.
    headChanged_ = true;
}

void TableLayout::setRowCount(size_t count) {
    while (body_.size() > count) {
        for (size_t i = 0; i < body_.back().size(); ++i) narrow(i, body_.back()[i].width);
        countRow(body_.back().size(), -1);
        body_.pop_back();
    }
    firstChanged_ = std::min(firstChanged_, body_.size());
    if (body_.size() < count) {
        countRow(0, int(count - body_.size()));
        body_.resize(count);
    }
}

void TableLayout::setRow(size_t row, std::vector<CellSize> cells) {
    std::vector<CellSize>& held = body_[row];
    auto same = [](const CellSize& a, const CellSize& b) { return a.width == b.width && a.height == b.height; };
    if (std::equal(held.begin(), held.end(), cells.begin(), cells.end(), same)) return;
    for (size_t i = 0; i < held.size(); ++i) {
        if (i >= cells.size() || cells[i].width < held[i].width) narrow(i, held[i].width);
    }
    countRow(held.size(), -1);
    countRow(cells.size(), +1);
    held = std::move(cells);
    widen(held);
    firstChanged_ = std::min(firstChanged_, row);
}

double TableLayout::padded(size_t column, double width) const {
    const size_t lastHeadColumn = head_.empty() ? static_cast<size_t>(-1) : head_.size() - 1;
    return width + (column == 0 ? Plan::kHorizontalSpacing : 0.0) +
           (column == lastHeadColumn ? Plan::kHorizontalSpacing : 0.0);
}

void TableLayout::widen(const std::vector<CellSize>& cells) {
    if (widths_.size() < cells.size()) widths_.resize(cells.size(), 0);
    for (size_t i = 0; i < cells.size(); ++i) widths_[i] = std::max(widths_[i], padded(i, cells[i].width));
}

void TableLayout::narrow(size_t column, double width) {
    if (column >= widths_.size() || padded(column, width) < widths_[column]) return;
    if (narrowed_.size() <= column) narrowed_.resize(column + 1, false);
    narrowed_[column] = true;
}

TableLayoutPlan::Row TableLayout::place(const std::vector<CellSize>& cells, double& y) {
    Plan::Row row;
    row.y = y;
    row.cells.reserve(cells.size());
    const size_t lastHeadColumn = head_.empty() ? static_cast<size_t>(-1) : head_.size() - 1;
    double x = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        Plan::Cell cell;
        cell.x = x;
        cell.width = widths_[i];
        cell.leadingPadding = i == 0 ? Plan::kHorizontalSpacing : 0.0;
        cell.trailingPadding = i == lastHeadColumn ? Plan::kHorizontalSpacing : 0.0;
        const double padded = cells[i].width + cell.leadingPadding + cell.trailingPadding;
        cell.contentX = x + (cell.width - padded) / 2 + cell.leadingPadding;
        row.cells.push_back(cell);
        row.height = std::max(row.height, cells[i].height);
        x += cell.width + Plan::kColumnSpacing;
    }
    y += row.height + Plan::kVerticalSpacing;
    return row;
}

void TableLayout::divide(double& y) {
    plan_.dividerYs.push_back(y);
    y += Plan::kDividerHeight + Plan::kVerticalSpacing;
}

const TableLayoutPlan& TableLayout::replan() {
    size_t maxCells = rowsWithCells_.size();
    while (maxCells > 0 && rowsWithCells_[maxCells - 1] == 0) --maxCells;
    maxCells = maxCells > 0 ? maxCells - 1 : 0;
    if (headChanged_) {
        widths_.assign(maxCells, 0);
        widen(head_);
        for (const auto& row : body_) widen(row);
    } else {
        widths_.resize(maxCells);
        for (size_t column = 0; column < std::min(narrowed_.size(), maxCells); ++column) {
            if (!narrowed_[column]) continue;
            double width = column < head_.size() ? padded(column, head_[column].width) : 0;
            for (const auto& row : body_) {
                if (column < row.size()) width = std::max(width, padded(column, row[column].width));
            }
            widths_[column] = width;
        }
    }
    narrowed_.clear();

    replannedAll_ = headChanged_ || widths_ != plan_.columnWidths;
    size_t from = replannedAll_ ? 0 : firstChanged_;
    double y = Plan::kVerticalSpacing;
    if (replannedAll_) {
        plan_.columnWidths = widths_;
        plan_.dividerYs.clear();
        plan_.head = place(head_, y);
        divide(y);
    } else if (from > 0) {
        const Plan::Row& last = plan_.body[from - 1];
        y = last.y;
        y += last.height + Plan::kVerticalSpacing;
    } else {
        y = plan_.dividerYs[0];
        y += Plan::kDividerHeight + Plan::kVerticalSpacing;
    }
    plan_.body.resize(std::min(plan_.body.size(), from));
    plan_.dividerYs.resize(std::max<size_t>(1, from));
    for (size_t r = from; r < body_.size(); ++r) {
        if (r > 0) divide(y);
        plan_.body.push_back(place(body_[r], y));
    }
    plan_.height = y;  // the last part's spacing is the bottom padding
    double x = 0;
    for (size_t i = 0; i < maxCells; ++i) x += widths_[i] + Plan::kColumnSpacing;
    plan_.width = maxCells > 0 ? x - Plan::kColumnSpacing : 0;

    replannedFrom_ = from;
    headChanged_ = false;
    firstChanged_ = body_.size();
    return plan_;
}

}  // namespace quillo
