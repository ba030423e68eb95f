#pragma once
// Text positions of the accessibility bus and ours. The bus counts code
// points; GTK's text insertion takes a length in UTF-8 bytes; the rest of
// the system counts user-perceived characters (grapheme clusters). A code
// point inside a cluster counts as the cluster it belongs to.
#include <cstddef>
#include <string_view>

namespace platform::ax::text_offsets {

size_t codePointCount(std::string_view text);
// Byte offset of code point `index`, clamped to the end of the text.
size_t byteOfCodePoint(std::string_view text, size_t index);
size_t codePointOfByte(std::string_view text, size_t byteOffset);

// Code points -> characters: the character holding the code point (or the
// count of characters for an offset at or past the end).
size_t graphemeOfCodePoint(std::string_view text, size_t index);
// Characters -> code points, clamped to the end of the text.
size_t codePointOfGrapheme(std::string_view text, size_t index);

}  // namespace platform::ax::text_offsets
