#pragma once
// An editor widget's whole text read over the bus in pieces, each one a call
// of its own. The editor answers each piece well within the time after which
// a silent editor is taken for hung (editor_mirror.hpp): a long text being
// read is an editor that answers, not a stale one. Pieces grow or shrink
// with the editor's pace, so a quick editor is asked few times.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "platform/core/clock.hpp"

namespace platform::ax::chunked_read {

// Longer texts, in characters or bytes, are not followed: every edit has
// the whole copied and sent for a prediction again.
inline constexpr size_t kLongestFollowed = size_t{32} << 20;
// The time a piece is meant to take, far below the two seconds of silence.
inline constexpr Duration kPieceTime = std::chrono::milliseconds(150);
inline constexpr size_t kFirstPiece = size_t{64} << 10;
inline constexpr size_t kSmallestPiece = size_t{16} << 10;
inline constexpr size_t kLargestPiece = size_t{8} << 20;

// The text between two offsets in the editor's unit, or nothing when the
// call failed.
using ReadPiece = std::function<std::optional<std::string>(size_t start, size_t end)>;

// The `count` offsets of the text, or nothing when a piece could not be
// read. Timed on the current clock.
std::optional<std::string> readWhole(size_t count, const ReadPiece& readPiece);

}  // namespace platform::ax::chunked_read
