#pragma once
// The rows of long tables that cmark-gfm need not read. A table past the
// cell limit shows as written, so past its first lines its rows count only
// by their number: they are left out of the text cmark-gfm reads, which then
// costs no more for a table of thousands of rows than for one of three, and
// the line numbers of its parse are turned back into those of the text.
//
// Left out are only lines that under an open top-level table nothing but a
// row could be read from: at the left edge, starting with `|` or a letter
// and holding something other than `|` and blanks ("|" and "| " end a
// table), after a delimiter row and the row under it. cmark-gfm's parse of
// what is left tells whether each run of them follows a row of such a table
// and puts it past the limit (holdsIn); where one does not, every row is
// read.
#include <string>
#include <string_view>
#include <vector>

#include "quillo/markdown/parse_limits.hpp"

struct cmark_node;

namespace quillo::md {

class TableRowsLeftOut {
public:
    // The runs of rows worth leaving out of `text`, none when the limits
    // ask for every row.
    static TableRowsLeftOut find(std::string_view text, const Limits& limits);

    bool empty() const { return runs_.empty(); }
    // `text`, the text find() was given, without the rows.
    std::string leftOutOf(std::string_view text) const;

    // Whether each run follows a body row of a top-level table of
    // `document`, cmark-gfm's parse of leftOutOf(), that holds more cells
    // than the limit with the runs that follow its rows.
    bool holdsIn(cmark_node* document, const Limits& limits) const;
    // The rows left out after lines `first` to `last` of the text read.
    int rowsWithin(int first, int last) const;

    // The line of the text that line `line` (from 1) of the text read is,
    // for a block starting there and for one ending there: a table ending
    // where rows were left out ends with them.
    int firstLine(int line) const { return line + rowsBefore(line, false); }
    int lastLine(int line) const { return line + rowsBefore(line, true); }

private:
    struct Run {
        int after;     // the last line read before the run, numbered in the text read
        int count;     // lines left out
        int before;    // lines left out by the runs before it
        size_t from;   // the bytes left out, in the text
        size_t to;
    };

    int rowsBefore(int line, bool withRunAfterIt) const;

    std::vector<Run> runs_;
};

}  // namespace quillo::md
