#pragma once
// Markdown text to the document model, within the parse limits. Parsing is
// thread-safe and meant to run off the main thread.
#include <string_view>

#include "platform/core/shared_text.hpp"
#include "quillo/markdown/document.hpp"
#include "quillo/markdown/parse_limits.hpp"

namespace quillo::md {

// Parses with the extensions table, strikethrough, autolink, tagfilter and
// tasklist and no other option. Footnotes stay off: the content model has no
// kind for them and their text would be lost. What passes a limit is kept as
// written in parts of `text` itself (Node::written), so a long answer's rest
// is not held twice. Each block is converted for the views as it is built
// (Document::Blocks::contents).
Document parse(const platform::SharedText& text, const Limits& limits = {});

// The same, for a text that follows `previousText`, which parsed to
// `previous` with the same limits (a streamed answer that grew): the blocks
// the change leaves as they were are shared with `previous`, not built
// again. The document is the one parse(text) gives.
Document parse(const platform::SharedText& text, const Document& previous, std::string_view previousText,
               const Limits& limits = {});

}  // namespace quillo::md
