#pragma once
// HTML from answers passes this whitelist before Qt's rich-text import sees
// it. Kept: basic inline formatting, paragraphs, line breaks, sup, sub, kbd,
// code, lists, headings, and links whose address the link policy lets
// through; del and strike become s, which Qt draws struck through. Any other
// tag is removed and its text kept, as an HTML import would show it; the
// content of script, style, head and title is dropped. Every attribute but
// a link's address is dropped, so nothing refers to a resource to load.
// Elements nest at most kMaxHtmlDepth deep: tags deeper than that are
// removed with their closing tags and their text kept, since the rich-text
// import's time grows with the depth. Paragraphs do not nest for Qt (div
// becomes p), so a run of paragraph tags that open or close an empty
// paragraph, which Qt shows as nothing, is written once: the import takes
// time for each tag.
#include <string>
#include <string_view>

namespace quillo {

inline constexpr int kMaxHtmlDepth = 32;

std::string sanitizeHtml(std::string_view html);

}  // namespace quillo
