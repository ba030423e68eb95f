#include "quillo/markdown/list_rules.hpp"

#include <gtest/gtest.h>

using namespace quillo;

TEST(ListRules, BulletMarksByDepthWithFallbacks) {
    const auto& marks = standardBulletMarks();
    EXPECT_EQ(bulletMark(marks, 0), "\u2022");
    EXPECT_EQ(bulletMark(marks, 1), "\u25E6");
    EXPECT_EQ(bulletMark(marks, 2), "\u25AB\uFE0E");
    EXPECT_EQ(bulletMark(marks, 3), "\u25AB\uFE0E");
    EXPECT_EQ(bulletMark(marks, 40), "\u25AB\uFE0E");
    EXPECT_EQ(bulletMark({}, 0), "\u2022");
    EXPECT_EQ(bulletMark({}, 5), "\u2022");
}

TEST(ListRules, NumbersCountFromTheStart) {
    EXPECT_EQ(orderedItemLabel(orderedItemNumber(7, 0)), "7.");
    EXPECT_EQ(orderedItemLabel(orderedItemNumber(7, 2)), "9.");
    EXPECT_EQ(orderedItemLabel(orderedItemNumber(0, 0)), "0.");
    EXPECT_EQ(orderedItemNumber(999'999'999, 3), 1'000'000'002);
}

TEST(ListRules, DepthOfTheBlocksOfAnItem) {
    // A numbered item holding a bulleted list: the first block beside the
    // number at the list's depth, the rest one deeper.
    auto nested = orderedItemForm(true);
    EXPECT_EQ(nested, OrderedItemForm::nested);
    EXPECT_EQ(orderedChildDepth(nested, 0, 0), 0u);
    EXPECT_EQ(orderedChildDepth(nested, 1, 0), 1u);
    EXPECT_EQ(orderedChildDepth(nested, 2, 3), 4u);
    // Otherwise every block at the list's depth, nested numbered lists too.
    auto flat = orderedItemForm(false);
    EXPECT_EQ(orderedChildDepth(flat, 1, 2), 2u);
    // Bulleted lists draw every block one deeper.
    EXPECT_EQ(bulletedChildDepth(0), 1u);

    EXPECT_EQ(bulletRowMark(true, true), BulletRowMark::indent);
    EXPECT_EQ(bulletRowMark(false, std::nullopt), BulletRowMark::bullet);
    EXPECT_EQ(bulletRowMark(false, true), BulletRowMark::checked);
    EXPECT_EQ(bulletRowMark(false, false), BulletRowMark::unchecked);
}
