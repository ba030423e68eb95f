#pragma once
// The bounds on parsing an answer. Answers come from outside: input size,
// block and inline depth and node count are capped, and the inputs that make
// cmark-gfm super-linear are defused before it sees them. Whatever passes a
// cap is kept as plain text, never dropped.
#include <cstddef>
#include <string>
#include <string_view>

namespace quillo::md {

struct Limits {
    // The rendering cap: past it, the answer shows as written.
    size_t maxInputBytes = 256 * 1024;
    size_t maxBlockDepth = 32;
    size_t maxInlineDepth = 32;
    size_t maxNodes = 200'000;
    // Past this many top-level blocks the rest shows as written: each block
    // is a view of its own, and an answer of many short blocks would hold
    // more widgets than a screen of them needs.
    size_t maxBlocks = 4000;
    // Lines with more table pipes than this are not read as table rows.
    size_t maxPipesPerLine = 1000;
    // Image openers ("![") in one run of lines before further ones are
    // taken literally.
    size_t maxImageOpenersPerRun = 500;
    // A list of more items, a table of more cells or a paragraph of more
    // inline pieces shows as written: one text instead of a view per piece.
    size_t maxListItems = 1000;
    size_t maxTableCells = 2000;
    size_t maxParagraphInlines = 1000;
    // A paragraph of more bytes shows as written as well: laying out one
    // paragraph is not bounded by its widgets.
    size_t maxParagraphBytes = 16 * 1024;
    // A table past maxTableCells shows as written whatever its rows hold, so
    // cmark-gfm reads only its first lines (long_table_rows.hpp) and a long
    // table costs no more to parse than a short one. On, it reads every
    // row: for comparing the two.
    bool readEveryTableRow = false;
};

// The byte where parsing stops for an input over the size cap: after the
// last line break within the cap, or at a character boundary.
size_t cutForSizeCap(std::string_view text, size_t cap);

// Whether any line could be over a limit: most answers are not, and skip
// the copy.
bool needsDefusing(std::string_view text, const Limits& limits);

// Follows fenced code through a text, a line at a time, as cmark-gfm reads
// it at the top level.
class CodeFences {
public:
    // Whether `line`, the text's next, opens, closes or lies in fenced code.
    bool isCode(std::string_view line);

private:
    bool open_ = false;
    char fenceChar_ = 0;
    size_t fenceLength_ = 0;
};

// Adds backslashes (never removes or moves a line) so that a line with a
// huge number of pipes is not a table row and a run with a huge number of
// image openers takes the later ones literally. Lines inside fenced code are
// left alone: cmark-gfm reads neither tables nor images there.
std::string defuse(std::string_view text, const Limits& limits);

}  // namespace quillo::md
