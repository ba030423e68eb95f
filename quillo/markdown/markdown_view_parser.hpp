#pragma once
// Turns the document model into the content model: one MarkupContent per
// top-level block, in order. Pure functions; a node of a kind that has no
// place at its level (a table part or list item out of its parent) is
// skipped.
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "quillo/markdown/document.hpp"
#include "quillo/markdown/markup_content.hpp"

namespace quillo::MarkdownViewParser {

std::vector<MarkupContent> parse(const md::Document& document);

// A document's blocks with the hash of each, made where the text is parsed
// (off the main thread): a view then tells the blocks that changed by their
// hashes without converting or hashing on the main thread.
//
// Each block also has an id, the same as the block's at its position in
// `previous` when the two are equal there, a new one otherwise: a view that
// shows a block of that id shows this content, and need not compare the
// contents of a long answer's unchanged blocks at each update. A document
// block shared with the document `previous` was made from (md::parse of a
// grown text) is taken over as it was converted, neither converted, hashed
// nor compared again. A block the parser converted already
// (md::Document::Blocks::contents) is taken as it was.
struct Converted {
    std::vector<std::shared_ptr<const MarkupContent>> blocks;
    std::vector<uint64_t> hashes;
    std::vector<uint64_t> ids;
    // The document block each was converted from; none in a copy made by
    // withoutSources.
    std::vector<md::Document::BlockPointer> sources;
    // The document's node count: freeing a larger conversion is left to a
    // worker.
    size_t nodes = 0;
};
std::shared_ptr<const Converted> convert(const md::Document& document, const Converted* previous = nullptr);
// The same blocks without their sources, for a holder that never converts a
// grown text from it: the document's tree can go while the blocks stay.
std::shared_ptr<const Converted> withoutSources(const Converted& converted);
std::optional<MarkupContent> convertBlock(const md::Node& node);
std::optional<InlineMarkupContent> convertInline(const md::Node& node);
ListItemContent convertListItem(const md::Node& item);
// Appends the rows of one body section to `rows`.
void convertTableBody(std::vector<std::vector<MarkupContent::Inlines>>& rows, const md::Node& body);

}  // namespace quillo::MarkdownViewParser
