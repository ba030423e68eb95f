#include "quillo/markdown/html_sanitizer.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "quillo/markdown/link_policy.hpp"

namespace quillo {

namespace {

// Allowed tag → the tag Qt gets.
const std::map<std::string, std::string, std::less<>> kAllowedTags = {
    {"b", "b"},       {"strong", "strong"}, {"i", "i"},     {"em", "em"},     {"u", "u"},     {"s", "s"},
    {"strike", "s"},  {"del", "s"},         {"small", "small"}, {"sup", "sup"}, {"sub", "sub"}, {"kbd", "kbd"},
    {"code", "code"}, {"tt", "tt"},         {"pre", "pre"}, {"p", "p"},       {"div", "p"},   {"br", "br"},
    {"ul", "ul"},     {"ol", "ol"},         {"li", "li"},   {"h1", "h1"},     {"h2", "h2"},   {"h3", "h3"},
    {"h4", "h4"},     {"h5", "h5"},         {"h6", "h6"},   {"a", "a"},
};

// Tags whose content is not text to show.
const std::set<std::string, std::less<>> kDroppedContent = {"script", "style", "head", "title"};

bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == ':'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The length of a well-formed character reference at s[at] ("&amp;",
// "&#39;", "&#x27;"), or 0.
size_t entityLength(std::string_view s, size_t at) {
    size_t i = at + 1;
    if (i < s.size() && s[i] == '#') {
        ++i;
        bool hex = i < s.size() && (s[i] == 'x' || s[i] == 'X');
        if (hex) ++i;
        size_t digits = 0;
        while (i < s.size() && (hex ? std::isxdigit(static_cast<unsigned char>(s[i]))
                                    : std::isdigit(static_cast<unsigned char>(s[i])))) {
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 7) return 0;
    } else {
        size_t letters = 0;
        while (i < s.size() && std::isalnum(static_cast<unsigned char>(s[i]))) {
            ++i;
            ++letters;
        }
        if (letters == 0 || letters > 32 || !std::isalpha(static_cast<unsigned char>(s[at + 1]))) return 0;
    }
    return i < s.size() && s[i] == ';' ? i + 1 - at : 0;
}

void appendUtf8(std::string& out, uint32_t c) {
    if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// An attribute value as a browser reads it: character references decoded,
// and the tabs and line breaks that URL parsing ignores taken out.
std::string decodeAttribute(std::string_view value) {
    static const std::map<std::string, std::string, std::less<>> named = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"colon", ":"},
        {"tab", "\t"}, {"newline", "\n"}, {"sol", "/"}, {"period", "."}, {"lpar", "("}, {"rpar", ")"},
    };
    std::string out;
    for (size_t i = 0; i < value.size();) {
        size_t length = value[i] == '&' ? entityLength(value, i) : 0;
        if (length == 0) {
            out += value[i++];
            continue;
        }
        std::string_view body = value.substr(i + 1, length - 2);
        if (body[0] == '#') {
            bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
            appendUtf8(out, static_cast<uint32_t>(std::stoul(std::string(body.substr(hex ? 2 : 1)), nullptr, hex ? 16 : 10)));
        } else if (auto found = named.find(lower(body)); found != named.end()) {
            out += found->second;
        } else {
            out += value.substr(i, length);
        }
        i += length;
    }
    std::erase_if(out, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
    size_t from = 0;
    while (from < out.size() && static_cast<unsigned char>(out[from]) <= 0x20) ++from;
    return out.substr(from);
}

std::string escapeAttribute(std::string_view value) {
    std::string out;
    for (char c : value) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

struct Tag {
    std::string name;  // lower case
    bool closing = false;
    std::map<std::string, std::string> attributes;  // names in lower case, values decoded
    size_t end = 0;                                 // just after '>'
};

// Reads the tag that starts at s[at] == '<'; nothing when it is not closed
// before the end of the text.
std::optional<Tag> readTag(std::string_view s, size_t at) {
    Tag tag;
    size_t i = at + 1;
    if (s[i] == '/') {
        tag.closing = true;
        ++i;
    }
    size_t nameStart = i;
    while (i < s.size() && isNameChar(s[i])) ++i;
    tag.name = lower(s.substr(nameStart, i - nameStart));
    while (i < s.size()) {
        while (i < s.size() && (isBlank(s[i]) || s[i] == '/')) ++i;
        if (i >= s.size()) break;
        if (s[i] == '>') {
            tag.end = i + 1;
            return tag;
        }
        size_t attrStart = i;
        while (i < s.size() && !isBlank(s[i]) && s[i] != '=' && s[i] != '>' && s[i] != '/') ++i;
        std::string name = lower(s.substr(attrStart, i - attrStart));
        while (i < s.size() && isBlank(s[i])) ++i;
        std::string value;
        if (i < s.size() && s[i] == '=') {
            ++i;
            while (i < s.size() && isBlank(s[i])) ++i;
            if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
                char quote = s[i++];
                size_t close = s.find(quote, i);
                if (close == std::string_view::npos) return std::nullopt;
                value = decodeAttribute(s.substr(i, close - i));
                i = close + 1;
            } else {
                size_t valueStart = i;
                while (i < s.size() && !isBlank(s[i]) && s[i] != '>') ++i;
                value = decodeAttribute(s.substr(valueStart, i - valueStart));
            }
        }
        if (!name.empty()) tag.attributes.emplace(std::move(name), std::move(value));
    }
    return std::nullopt;
}

// Where the content of a dropped-content element ends: just after its
// closing tag, or the end of the text.
size_t endOfElement(std::string_view s, size_t from, const std::string& name) {
    std::string closing = "</" + name;
    for (size_t i = from; i + closing.size() <= s.size(); ++i) {
        if (s[i] != '<') continue;
        if (lower(s.substr(i, closing.size())) != closing) continue;
        size_t after = i + closing.size();
        if (after < s.size() && isNameChar(s[after])) continue;
        size_t close = s.find('>', after);
        return close == std::string_view::npos ? s.size() : close + 1;
    }
    return s.size();
}

}  // namespace

std::string sanitizeHtml(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    // One link at a time, as an HTML reader has it: a new <a> ends the open
    // one, and </a> ends whichever is open, drawn or refused.
    enum class Anchor { none, drawn, refused } anchor = Anchor::none;
    // Open elements that nest (p and li end at their next sibling, and br
    // holds nothing); per name, deeper opening tags left out whose closing
    // tags are still to leave out.
    int depth = 0;
    std::map<std::string, int, std::less<>> cutOpen;
    auto nests = [](const std::string& name) { return name != "p" && name != "li" && name != "br"; };
    // Paragraphs do not nest for Qt, and it shows nothing for a paragraph
    // tag that opens or closes an empty one: a run of them (deeply nested
    // divs) is written once, since the import takes time for each.
    enum class Written { other, paragraphStart, paragraphEnd } last = Written::other;
    int openPre = 0;  // where blanks show
    auto endAnchor = [&] {
        if (anchor == Anchor::drawn) {
            out += "</a>";
            last = Written::other;
        }
        anchor = Anchor::none;
    };
    for (size_t i = 0; i < html.size();) {
        char c = html[i];
        if (c == '<') {
            std::string_view rest = html.substr(i);
            if (rest.starts_with("<!--")) {
                size_t end = html.find("-->", i + 4);
                i = end == std::string_view::npos ? html.size() : end + 3;
                continue;
            }
            bool markup = rest.size() > 1 && (std::isalpha(static_cast<unsigned char>(rest[1])) || rest[1] == '!' ||
                                              rest[1] == '?' ||
                                              (rest[1] == '/' && rest.size() > 2 &&
                                               std::isalpha(static_cast<unsigned char>(rest[2]))));
            if (!markup) {
                out += "&lt;";
                last = Written::other;
                ++i;
                continue;
            }
            if (rest[1] == '!' || rest[1] == '?') {  // doctype, processing instruction
                size_t end = html.find('>', i);
                i = end == std::string_view::npos ? html.size() : end + 1;
                continue;
            }
            auto tag = readTag(html, i);
            if (!tag) break;  // a tag cut off at the end (still streaming) shows nothing
            i = tag->end;
            if (!tag->closing && kDroppedContent.contains(tag->name)) {
                i = endOfElement(html, i, tag->name);
                continue;
            }
            auto allowed = kAllowedTags.find(tag->name);
            if (allowed == kAllowedTags.end()) continue;
            const std::string& name = allowed->second;
            if (tag->closing) {
                if (name == "br") continue;
                if (name == "a") {
                    endAnchor();
                    continue;
                }
                if (nests(name)) {
                    if (auto cut = cutOpen.find(name); cut != cutOpen.end() && cut->second > 0) {
                        --cut->second;
                        continue;
                    }
                    depth = std::max(0, depth - 1);
                }
                if (name == "p" && last == Written::paragraphEnd) continue;
                if (name == "pre") openPre = std::max(0, openPre - 1);
                out += "</" + name + ">";
                last = name == "p" ? Written::paragraphEnd : Written::other;
                continue;
            }
            if (name == "a") {
                endAnchor();
                auto href = tag->attributes.find("href");
                if (href == tag->attributes.end() || !LinkPolicy::mayOpen(href->second)) {
                    anchor = Anchor::refused;
                    continue;
                }
                out += "<a href=\"" + escapeAttribute(href->second) + "\">";
                anchor = Anchor::drawn;
                last = Written::other;
                continue;
            }
            if (nests(name)) {
                if (depth >= kMaxHtmlDepth) {
                    ++cutOpen[name];
                    continue;
                }
                ++depth;
            }
            if (name == "p" && last == Written::paragraphStart) continue;
            if (name == "pre") ++openPre;
            out += "<" + name + ">";
            last = name == "p" ? Written::paragraphStart : Written::other;
        } else if (c == '>') {
            out += "&gt;";
            last = Written::other;
            ++i;
        } else if (c == '&') {
            last = Written::other;
            size_t length = entityLength(html, i);
            if (length > 0) {
                const std::string_view entity = html.substr(i, length);
                if (anchor == Anchor::drawn) {
                    // A link's text shows its direction controls, written or
                    // referenced.
                    const std::string decoded = decodeAttribute(entity);
                    const std::string shown = LinkPolicy::showingBidiControls(decoded);
                    out += shown == decoded ? std::string(entity) : escapeAttribute(shown);
                } else {
                    out += entity;
                }
                i += length;
            } else {
                out += "&amp;";
                ++i;
            }
        } else if (anchor == Anchor::drawn && static_cast<unsigned char>(c) == 0xE2) {
            last = Written::other;
            const std::string_view character = html.substr(i, 3);
            const std::string shown = LinkPolicy::showingBidiControls(character);
            out += shown == character ? std::string(character) : escapeAttribute(shown);
            i += character.size();
        } else {
            if (openPre > 0 || !isBlank(c)) last = Written::other;
            out += c;
            ++i;
        }
    }
    return out;
}

}  // namespace quillo
