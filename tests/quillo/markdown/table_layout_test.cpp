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
