#include "quillo/markdown/long_table_rows.hpp"

#include <cmark-gfm.h>

#include <algorithm>
#include <cstring>

namespace quillo::md {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A line that, under an open top-level table, can only be read as another
// of its rows: no other block starts with `|` or a letter at the left edge.
bool isPlainRow(std::string_view line) {
    if (line.empty() || (line.front() != '|' && !isLetter(line.front()))) return false;
    // cmark-gfm ends a line at a lone carriage return too.
    const size_t carriageReturn = line.find('\r');
    if (carriageReturn != std::string_view::npos && carriageReturn + 1 != line.size()) return false;
    return std::any_of(line.begin(), line.end(), [](char c) { return c != '|' && !isBlank(c); });
}

// The columns of a delimiter row ("|---|:--:|"); 0 for any other line.
size_t delimiterColumns(std::string_view line) {
    while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
    while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
    // One pass, which most lines leave at their first character.
    size_t pipes = 0;
    bool dash = false;
    for (const char c : line) {
        if (c == '|')
            ++pipes;
        else if (c == '-')
            dash = true;
        else if (c != ':' && c != ' ' && c != '\t')
            return 0;
    }
    if (!dash || pipes == 0) return 0;
    // The pipes at either edge close the row; with a dash between, they are
    // two different characters.
    return pipes - size_t(line.front() == '|') - size_t(line.back() == '|') + 1;
}

// Whether find() could leave anything out, told in a light pass over the
// lines: a run and the row before it are lines one after the other that
// each start with `|` or a letter, under a delimiter row of no more
// columns than the widest in the text. Most answers, tables and all, have
// no such stretch near long enough.
bool mayHoldLongTable(std::string_view text, const Limits& limits) {
    size_t widest = 0;
    size_t longestRun = 0;
    size_t run = 0;
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        const char first = line.empty() ? '\n' : line.front();
        run = first == '|' || isLetter(first) ? run + 1 : 0;
        longestRun = std::max(longestRun, run);
        size_t blanks = 0;
        while (blanks < line.size() && isBlank(line[blanks])) ++blanks;
        if (blanks < line.size() && (line[blanks] == '|' || line[blanks] == '-' || line[blanks] == ':'))
            widest = std::max(widest, delimiterColumns(line));
    }
    return widest * (longestRun + 1) > limits.maxTableCells;
}

size_t childCount(cmark_node* node) {
    size_t count = 0;
    for (cmark_node* child = cmark_node_first_child(node); child; child = cmark_node_next(child)) ++count;
    return count;
}

}  // namespace

TableRowsLeftOut TableRowsLeftOut::find(std::string_view text, const Limits& limits) {
    TableRowsLeftOut found;
    if (limits.readEveryTableRow) return found;
    if (!mayHoldLongTable(text, limits)) return found;
    CodeFences fences;
    int line = 0;          // of the text
    int leftOut = 0;       // lines left out before `line`
    int delimiter = -1;    // the line of the last delimiter row seen
    size_t columns = 0;    // its columns
    int keptLast = 0;      // the row under it, when the lines since could all be rows; 0 for none
    size_t keptEnd = 0;    // where that row ends, with its break
    // The lines after keptLast up to `last`, ending at byte `end`.
    auto endRun = [&](int last, size_t end) {
        const int count = last - keptLast;
        // With the head and the row read.
        if (keptLast != 0 && count > 0 && columns * size_t(count + 2) > limits.maxTableCells) {
            found.runs_.push_back({keptLast - leftOut, count, leftOut, keptEnd, end});
            leftOut += count;
        }
        keptLast = 0;
    };
    for (size_t pos = 0; pos < text.size();) {
        size_t end = text.find('\n', pos);
        const size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        const std::string_view current = text.substr(pos, end - pos);
        ++line;
        if (fences.isCode(current)) {
            endRun(line - 1, pos);
        } else if (!isPlainRow(current)) {
            endRun(line - 1, pos);
            if (const size_t n = delimiterColumns(current)) delimiter = line, columns = n;
        } else if (keptLast == 0) {
            if (const size_t n = delimiterColumns(current)) {
                delimiter = line;
                columns = n;
            } else if (line == delimiter + 1) {
                keptLast = line;
                keptEnd = next;
            }
        }
        pos = next;
    }
    endRun(line, text.size());
    return found;
}

std::string TableRowsLeftOut::leftOutOf(std::string_view text) const {
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    for (const Run& run : runs_) {
        out += text.substr(at, run.from - at);
        at = run.to;
    }
    out += text.substr(at);
    return out;
}

bool TableRowsLeftOut::holdsIn(cmark_node* document, const Limits& limits) const {
    cmark_node* block = cmark_node_first_child(document);
    for (const Run& run : runs_) {
        while (block != nullptr && cmark_node_get_end_line(block) < run.after) block = cmark_node_next(block);
        if (block == nullptr) return false;
        const char* type = cmark_node_get_type_string(block);
        if (type == nullptr || std::strcmp(type, "table") != 0) return false;
        // The last line read before the run is a body row: the table was
        // open when the run would have been read (a header row's line is
        // not told reliably).
        cmark_node* head = cmark_node_first_child(block);
        bool afterABodyRow = false;
        size_t cells = head ? childCount(head) : 0;
        for (cmark_node* row = head ? cmark_node_next(head) : nullptr; row != nullptr; row = cmark_node_next(row)) {
            afterABodyRow = afterABodyRow || cmark_node_get_start_line(row) == run.after;
            cells += childCount(row);
        }
        if (!afterABodyRow) return false;
        // Every row has as many cells as the head.
        const int leftOut = rowsWithin(cmark_node_get_start_line(block), cmark_node_get_end_line(block));
        if (cells + size_t(leftOut) * (head ? childCount(head) : 0) <= limits.maxTableCells) return false;
    }
    return true;
}

int TableRowsLeftOut::rowsWithin(int first, int last) const {
    return rowsBefore(last, true) - rowsBefore(first, false);
}

int TableRowsLeftOut::rowsBefore(int line, bool withRunAfterIt) const {
    auto past = withRunAfterIt
                    ? std::upper_bound(runs_.begin(), runs_.end(), line, [](int l, const Run& r) { return l < r.after; })
                    : std::lower_bound(runs_.begin(), runs_.end(), line, [](const Run& r, int l) { return r.after < l; });
    return past == runs_.begin() ? 0 : std::prev(past)->before + std::prev(past)->count;
}

}  // namespace quillo::md
