#pragma once
// Text positions of the accessibility bus and ours. The bus counts code
// points in GTK editors and UTF-16 units in Qt ones (a character outside
// the basic plane counts 2); GTK's text insertion takes a length in UTF-8
// bytes; the rest of the system counts user-perceived characters (grapheme
// clusters). An offset inside a character counts as the character it
// belongs to. Converted here, at the edge of the accessibility layer.
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/ax/editors.hpp"

namespace platform::ax::text_offsets {

using editors::OffsetUnit;

// The text's length in the unit.
size_t unitCount(std::string_view text, OffsetUnit unit);
// Byte offset of offset `index` in the unit, clamped to the end of the text.
size_t byteOfOffset(std::string_view text, size_t index, OffsetUnit unit);

// Offset -> characters: the character holding the offset (or the count of
// characters for an offset at or past the end).
size_t graphemeOfOffset(std::string_view text, size_t index, OffsetUnit unit);
// Characters -> offset, clamped to the end of the text.
size_t offsetOfGrapheme(std::string_view text, size_t index, OffsetUnit unit);

// Every byte ASCII, and no carriage return (which joins the line feed after
// it into one character): the text's offsets in either unit are its bytes
// and its characters, found without a walk of it.
bool isPlain(std::string_view text);

// An edit as the editor reports it (its offset in the unit), applied to the
// text as known. False, the text unchanged, when the edit does not fit it:
// an offset past its end or inside a character, a removal of other text
// than the text holds there.
bool insertAt(std::string& text, size_t offset, std::string_view inserted, OffsetUnit unit);
bool removeAt(std::string& text, size_t offset, std::string_view removed, OffsetUnit unit);

}  // namespace platform::ax::text_offsets
