#include "quillo/markdown/table_layout.hpp"

#include <gtest/gtest.h>

using namespace quillo;
using Plan = TableLayoutPlan;

TEST(TableLayout, ColumnsTakeTheWidestCellWithTheOuterPadding) {
    auto plan = planTableLayout({{30, 15}, {50, 15}, {20, 15}}, {{{80, 15}, {10, 15}, {10, 15}}, {{5, 30}, {60, 15}, {40, 15}}});
    ASSERT_EQ(plan.columnWidths.size(), 3u);
    EXPECT_EQ(plan.columnWidths[0], 80 + 10);
    EXPECT_EQ(plan.columnWidths[1], 60);
    EXPECT_EQ(plan.columnWidths[2], 40 + 10);
    // Every cell of a column shares its width; content is centred.
    for (const auto* row : {&plan.head, &plan.body[0], &plan.body[1]}) {
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(row->cells[i].width, plan.columnWidths[i]);
        EXPECT_EQ(row->cells[1].x, 90 + Plan::kColumnSpacing);
    }
    EXPECT_EQ(plan.head.cells[0].contentX, (90 - 40) / 2.0 + 10);  // 30 wide, padded to 40
    EXPECT_EQ(plan.head.cells[1].contentX, 98 + 5);
    EXPECT_EQ(plan.head.cells[2].trailingPadding, 10);
    EXPECT_EQ(plan.width, 90 + 60 + 50 + 2 * Plan::kColumnSpacing);
}

TEST(TableLayout, DividersStandUnderTheHeadAndBetweenBodyRows) {
    struct Case {
        size_t rows;
        size_t dividers;
    };
    for (auto [rows, dividers] : {Case{0, 1}, Case{1, 1}, Case{3, 3}}) {
        std::vector<std::vector<CellSize>> body(rows, {{10, 20}});
        auto plan = planTableLayout({{10, 20}}, body);
        EXPECT_EQ(plan.dividerYs.size(), dividers) << rows << " rows";
    }
    auto plan = planTableLayout({{10, 20}}, {{{10, 30}}, {{10, 40}}});
    const double v = Plan::kVerticalSpacing;
    EXPECT_EQ(plan.head.y, v);
    EXPECT_EQ(plan.dividerYs[0], v + 20 + v);
    EXPECT_EQ(plan.body[0].y, plan.dividerYs[0] + 1 + v);
    EXPECT_EQ(plan.dividerYs[1], plan.body[0].y + 30 + v);
    EXPECT_EQ(plan.body[1].y, plan.dividerYs[1] + 1 + v);
    EXPECT_EQ(plan.height, plan.body[1].y + 40 + v);  // 8 pt below the last row
}

TEST(TableLayout, TrailingPaddingFollowsTheHeadCount) {
    auto plan = planTableLayout({{10, 10}, {10, 10}}, {{{10, 10}, {10, 10}, {10, 10}}, {{10, 10}}});
    EXPECT_EQ(plan.body[0].cells[1].trailingPadding, 10);
    EXPECT_EQ(plan.body[0].cells[2].trailingPadding, 0);
    EXPECT_EQ(plan.body[1].cells[0].trailingPadding, 0);
    EXPECT_EQ(plan.columnWidths[2], 10);

    auto headless = planTableLayout({}, {{{30, 10}, {20, 10}}});
    EXPECT_TRUE(headless.head.cells.empty());
    EXPECT_EQ(headless.columnWidths, (std::vector<double>{40, 20}));
    EXPECT_EQ(headless.width, 40 + Plan::kColumnSpacing + 20);  // dividers still span the table
}

TEST(TableLayout, WidthsFollowContentThatGrows) {
    auto before = planTableLayout({{20, 10}}, {{{30, 10}}});
    auto after = planTableLayout({{20, 10}}, {{{300, 10}}});
    EXPECT_EQ(before.columnWidths[0], 50);
    EXPECT_EQ(after.columnWidths[0], 320);
}

namespace {

void expectSameRow(const Plan::Row& a, const Plan::Row& b, const std::string& where) {
    EXPECT_EQ(a.y, b.y) << where;
    EXPECT_EQ(a.height, b.height) << where;
    ASSERT_EQ(a.cells.size(), b.cells.size()) << where;
    for (size_t i = 0; i < a.cells.size(); ++i) {
        EXPECT_EQ(a.cells[i].x, b.cells[i].x) << where << " cell " << i;
        EXPECT_EQ(a.cells[i].width, b.cells[i].width) << where << " cell " << i;
        EXPECT_EQ(a.cells[i].contentX, b.cells[i].contentX) << where << " cell " << i;
        EXPECT_EQ(a.cells[i].leadingPadding, b.cells[i].leadingPadding) << where << " cell " << i;
        EXPECT_EQ(a.cells[i].trailingPadding, b.cells[i].trailingPadding) << where << " cell " << i;
    }
}

void expectSamePlan(const Plan& a, const Plan& b, const std::string& where) {
    EXPECT_EQ(a.columnWidths, b.columnWidths) << where;
    expectSameRow(a.head, b.head, where + ", head");
    ASSERT_EQ(a.body.size(), b.body.size()) << where;
    for (size_t r = 0; r < a.body.size(); ++r) expectSameRow(a.body[r], b.body[r], where + ", row " + std::to_string(r));
    EXPECT_EQ(a.dividerYs, b.dividerYs) << where;
    EXPECT_EQ(a.width, b.width) << where;
    EXPECT_EQ(a.height, b.height) << where;
}

}  // namespace

// A layout changed step by step, as a table grows while an answer streams,
// plans what a whole plan of the same sizes gives, and places again only
// from the first row a step touched while no column's width changes.
TEST(TableLayout, ChangedStepByStepItPlansAsAWholePlanFromTheRowsTouched) {
    constexpr long kUnchecked = -2, kAll = -1;
    struct Step {
        enum { head, rows, row } kind;
        size_t index = 0;  // for `row`: which; for `rows`: how many
        std::vector<CellSize> cells = {};
        // The first body row placed again; kAll: the head and every row.
        long replannedFrom = kUnchecked;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    using Cells = std::vector<CellSize>;
    const Case cases[] = {
        {"rows appended one at a time",
         {{Step::head, 0, Cells{{20, 10}, {30, 10}}},
          {Step::rows, 1},
          {Step::row, 0, Cells{{10, 10}, {10, 12}}, 0},
          {Step::rows, 2, {}, 1},
          {Step::row, 1, Cells{{15, 10}, {25, 30}}, 1},
          {Step::rows, 3, {}, 2},
          {Step::row, 2, Cells{{60, 10}, {5, 10}}, kAll}}},  // widens the first column
        {"the streamed last cell grows, then narrows back",
         {{Step::head, 0, Cells{{20, 10}, {30, 10}}},
          {Step::rows, 2},
          {Step::row, 0, Cells{{10, 10}, {10, 10}}},
          {Step::row, 1, Cells{{10, 10}, {40, 10}}, kAll},
          {Step::row, 1, Cells{{10, 10}, {80, 10}}, kAll},
          {Step::row, 1, Cells{{10, 10}, {25, 10}}, kAll},
          {Step::row, 1, Cells{{10, 10}, {25, 40}}, 1}}},  // only taller
        {"the widest of two equal cells narrows",
         {{Step::head, 0, Cells{{20, 10}}},
          {Step::rows, 3},
          {Step::row, 0, Cells{{50, 10}}},
          {Step::row, 1, Cells{{50, 10}}},
          {Step::row, 2, Cells{{10, 10}}},
          {Step::row, 0, Cells{{10, 10}}, 0},
          {Step::row, 1, Cells{{10, 10}}, kAll}}},
        {"a middle row grows taller",
         {{Step::head, 0, Cells{{20, 10}}},
          {Step::rows, 3},
          {Step::row, 0, Cells{{10, 10}}},
          {Step::row, 1, Cells{{10, 10}}},
          {Step::row, 2, Cells{{10, 10}}},
          {Step::row, 1, Cells{{10, 50}}, 1}}},
        {"rows go",
         {{Step::head, 0, Cells{{20, 10}}},
          {Step::rows, 3},
          {Step::row, 0, Cells{{10, 10}}},
          {Step::row, 1, Cells{{10, 10}}},
          {Step::row, 2, Cells{{90, 10}}},
          {Step::rows, 2, {}, kAll},
          {Step::rows, 0, {}, 0}}},
        {"a row of more cells than the head comes and goes",
         {{Step::head, 0, Cells{{20, 10}, {20, 10}}},
          {Step::rows, 2},
          {Step::row, 0, Cells{{10, 10}, {10, 10}}},
          {Step::row, 1, Cells{{10, 10}, {10, 10}, {40, 10}}, kAll},
          {Step::row, 1, Cells{{10, 10}}, kAll}}},
        {"the head changes its count",
         {{Step::head, 0, Cells{{20, 10}}},
          {Step::rows, 1},
          {Step::row, 0, Cells{{10, 10}, {10, 10}}},
          {Step::head, 0, Cells{{20, 10}, {20, 10}}, kAll},
          {Step::head, 0, Cells{}, kAll}}},
    };
    for (const Case& c : cases) {
        TableLayout layout;
        Cells head;
        std::vector<Cells> body;
        for (size_t s = 0; s < c.steps.size(); ++s) {
            const Step& step = c.steps[s];
            const std::string where = std::string(c.name) + ", step " + std::to_string(s);
            if (step.kind == Step::head) {
                head = step.cells;
                layout.setHead(step.cells);
            } else if (step.kind == Step::rows) {
                body.resize(step.index);
                layout.setRowCount(step.index);
            } else {
                body[step.index] = step.cells;
                layout.setRow(step.index, step.cells);
            }
            expectSamePlan(layout.replan(), planTableLayout(head, body), where);
            if (step.replannedFrom == kAll) {
                EXPECT_TRUE(layout.replannedAll()) << where;
            } else if (step.replannedFrom != kUnchecked) {
                EXPECT_FALSE(layout.replannedAll()) << where;
                EXPECT_EQ(layout.replannedFrom(), size_t(step.replannedFrom)) << where;
            }
        }
    }
}
