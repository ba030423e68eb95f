#pragma once
// The rules of Markdown lists, apart from their widgets: item numbers, the
// bullet mark of each depth, and which depth the blocks of an item see.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillo {

// "•", "◦" and "▫︎" (text presentation) for depths 0, 1 and 2.
const std::vector<std::string>& standardBulletMarks();

// The mark of a depth in a table of marks by depth: its own entry, else the
// deepest level's, else "•" for an empty table.
std::string bulletMark(const std::vector<std::string>& marks, uint64_t depth);

// The number of the item at `position`: start + position, "%lld." shown.
int64_t orderedItemNumber(uint64_t startIndex, size_t position);
std::string orderedItemLabel(int64_t number);

// A numbered item holding a bulleted list keeps its first block beside the
// number and indents the rest one level deeper; any other item stands in
// one column beside the number at the list's depth.
enum class OrderedItemForm { flat, nested };
OrderedItemForm orderedItemForm(bool holdsBulletedList);
uint64_t orderedChildDepth(OrderedItemForm form, size_t childPosition, uint64_t depth);

// A bulleted item marks every block of its own: a nested bulleted list with
// a blank indent, other blocks with the depth's mark or the item's checkbox.
// Its blocks are drawn one level deeper.
enum class BulletRowMark { indent, bullet, checked, unchecked };
BulletRowMark bulletRowMark(bool childIsBulletedList, std::optional<bool> checked);
inline uint64_t bulletedChildDepth(uint64_t depth) { return depth + 1; }

}  // namespace quillo
