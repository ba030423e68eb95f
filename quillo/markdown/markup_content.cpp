#include "quillo/markdown/markup_content.hpp"

namespace quillo {

using IMC = InlineMarkupContent;
using MC = MarkupContent;

bool IMC::Link::operator==(const Link& o) const {
    return destination == o.destination && title == o.title && children == o.children;
}
bool IMC::Strong::operator==(const Strong& o) const { return children == o.children; }
bool IMC::Strikethrough::operator==(const Strikethrough& o) const { return children == o.children; }
bool IMC::Emphasis::operator==(const Emphasis& o) const { return children == o.children; }
bool IMC::InlineAttributes::operator==(const InlineAttributes& o) const {
    return attributes == o.attributes && children == o.children;
}
bool IMC::operator==(const InlineMarkupContent& other) const { return value == other.value; }

bool MC::BlockQuote::operator==(const BlockQuote& o) const { return kind == o.kind && children == o.children; }
bool MC::OrderedList::operator==(const OrderedList& o) const {
    return startIndex == o.startIndex && items == o.items;
}
bool MC::UnorderedList::operator==(const UnorderedList& o) const { return items == o.items; }
bool MC::BlockDirective::operator==(const BlockDirective& o) const {
    return name == o.name && arguments == o.arguments && children == o.children;
}
bool MC::DoxygenParameter::operator==(const DoxygenParameter& o) const {
    return name == o.name && children == o.children;
}
bool MC::DoxygenReturns::operator==(const DoxygenReturns& o) const { return children == o.children; }
bool MC::operator==(const MarkupContent& other) const { return value == other.value; }

bool ListItemContent::operator==(const ListItemContent& other) const {
    return checkbox == other.checkbox && children == other.children;
}

namespace {

// Fields feed the hasher in declaration order: a string its text, an
// integer its value, an optional a flag then its value, a list its count
// then its elements.
void feed(Hasher& h, const std::string& s) { h.combine(s); }
void feed(Hasher& h, const platform::SharedText& s) { h.combine(s.view()); }
void feed(Hasher& h, int64_t v) { h.combine(uint64_t(v)); }
void feed(Hasher& h, uint64_t v) { h.combine(v); }
void feed(Hasher& h, const AsideKind& kind) { h.combine(kind.rawValue); }
void feed(Hasher& h, const IMC& v) { v.hash(h); }
void feed(Hasher& h, const MC& v) { v.hash(h); }
void feed(Hasher& h, const ListItemContent& v) { v.hash(h); }

template <class T>
void feed(Hasher& h, const std::optional<T>& v) {
    h.combine(uint64_t(v.has_value()));
    if (v) feed(h, *v);
}

template <class T>
void feed(Hasher& h, const std::vector<T>& list) {
    h.combine(uint64_t(list.size()));
    for (const T& element : list) feed(h, element);
}

template <class... Fields>
void feedAll(Hasher& h, const Fields&... fields) {
    (feed(h, fields), ...);
}

template <class Case>
const Case& heldCase(const Case& c) {
    return c;
}
template <class Case>
const Case& heldCase(const IMC::Apart<Case>& apart) {
    return *apart;
}

}  // namespace

void IMC::hash(Hasher& h) const {
    h.combine(uint64_t(value.index()));
    std::visit(
        [&h](const auto& stored) {
            const auto& c = heldCase(stored);
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, Image>) feedAll(h, c.title, c.source);
            else if constexpr (std::is_same_v<C, Text>) feedAll(h, c.text);
            else if constexpr (std::is_same_v<C, Link>) feedAll(h, c.destination, c.title, c.children);
            else if constexpr (std::is_same_v<C, Strong> || std::is_same_v<C, Strikethrough> ||
                               std::is_same_v<C, Emphasis>)
                feedAll(h, c.children);
            else if constexpr (std::is_same_v<C, InlineCode>) feedAll(h, c.code);
            else if constexpr (std::is_same_v<C, InlineHTML>) feedAll(h, c.html);
            else if constexpr (std::is_same_v<C, SymbolLink>) feedAll(h, c.destination);
            else if constexpr (std::is_same_v<C, InlineAttributes>) feedAll(h, c.attributes, c.children);
            // LineBreak and SoftBreak: the discriminator alone.
        },
        value);
}

void MC::hash(Hasher& h) const {
    h.combine(uint64_t(value.index()));
    std::visit(
        [&h](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, Text>) feedAll(h, c.text);
            else if constexpr (std::is_same_v<C, CodeBlock>) feedAll(h, c.language, c.sourceCode);
            else if constexpr (std::is_same_v<C, Link>) feedAll(h, c.destination, c.title, c.children);
            else if constexpr (std::is_same_v<C, Heading>) feedAll(h, c.level, c.children);
            else if constexpr (std::is_same_v<C, BlockQuote>) feedAll(h, c.kind, c.children);
            else if constexpr (std::is_same_v<C, OrderedList>) feedAll(h, c.startIndex, c.items);
            else if constexpr (std::is_same_v<C, UnorderedList>) feedAll(h, c.items);
            else if constexpr (std::is_same_v<C, Table>) feedAll(h, c.head, c.body);
            else if constexpr (std::is_same_v<C, HTMLBlock>) feedAll(h, c.text);
            else if constexpr (std::is_same_v<C, BlockDirective>) feedAll(h, c.name, c.arguments, c.children);
            else if constexpr (std::is_same_v<C, DoxygenParameter>) feedAll(h, c.name, c.children);
            else if constexpr (std::is_same_v<C, DoxygenReturns> || std::is_same_v<C, Paragraph> ||
                               std::is_same_v<C, Emphasis> || std::is_same_v<C, Strong> ||
                               std::is_same_v<C, Strikethrough>)
                feedAll(h, c.children);
            else if constexpr (std::is_same_v<C, InlineCode>) feedAll(h, c.code);
            // SoftBreak and ThematicBreak: the discriminator alone.
        },
        value);
}

void ListItemContent::hash(Hasher& h) const {
    h.combine(uint64_t(checkbox.has_value()));
    if (checkbox) h.combine(uint64_t(*checkbox == Checkbox::checked ? 0 : 1));
    feed(h, children);
}

}  // namespace quillo
