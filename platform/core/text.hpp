#pragma once
// User-perceived characters (extended grapheme clusters) in UTF-8 text: the
// unit in which the system counts caret offsets and line lengths. A CR LF
// pair is one character. A byte that is not valid UTF-8 counts as one
// character of its own.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::text {

// Byte offsets where each character starts, followed by text.size().
std::vector<size_t> graphemeBoundaries(std::string_view text);
size_t graphemeCount(std::string_view text);
// Byte offset of the start of character `index` (index == count gives the
// end); nullopt when out of range.
std::optional<size_t> byteOffsetOfGrapheme(std::string_view text, size_t index);
// Characters before byteOffset (which should be a character boundary).
size_t graphemeIndexOfByte(std::string_view text, size_t byteOffset);
// The characters [from, from + count), clamped to the text.
std::string_view graphemeSlice(std::string_view text, size_t from, size_t count);
bool isValidUtf8(std::string_view text);
// The text with each byte that is not part of valid UTF-8 replaced by
// U+FFFD, as a decoder that drops nothing reads it.
std::string replacingInvalidUtf8(std::string_view text);

}  // namespace platform::text
