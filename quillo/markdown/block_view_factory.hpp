#pragma once
// The one place where a content kind is mapped to its view.
#include "quillo/markdown/block_view.hpp"

namespace quillo {

// A new, empty view for the kind of `content`; the caller then sets it.
BlockView* makeBlockView(const MarkupContent& content);

}  // namespace quillo
