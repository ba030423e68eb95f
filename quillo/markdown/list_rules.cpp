#include "quillo/markdown/list_rules.hpp"

namespace quillo {

const std::vector<std::string>& standardBulletMarks() {
    static const std::vector<std::string> marks = {"\u2022", "\u25E6", "\u25AB\uFE0E"};
    return marks;
}

std::string bulletMark(const std::vector<std::string>& marks, uint64_t depth) {
    if (marks.empty()) return "\u2022";
    return depth < marks.size() ? marks[depth] : marks.back();
}

int64_t orderedItemNumber(uint64_t startIndex, size_t position) {
    return static_cast<int64_t>(startIndex) + static_cast<int64_t>(position);
}

std::string orderedItemLabel(int64_t number) { return std::to_string(number) + "."; }

OrderedItemForm orderedItemForm(bool holdsBulletedList) {
    return holdsBulletedList ? OrderedItemForm::nested : OrderedItemForm::flat;
}

uint64_t orderedChildDepth(OrderedItemForm form, size_t childPosition, uint64_t depth) {
    return form == OrderedItemForm::nested && childPosition > 0 ? depth + 1 : depth;
}

BulletRowMark bulletRowMark(bool childIsBulletedList, std::optional<bool> checked) {
    if (childIsBulletedList) return BulletRowMark::indent;
    if (!checked) return BulletRowMark::bullet;
    return *checked ? BulletRowMark::checked : BulletRowMark::unchecked;
}

}  // namespace quillo
