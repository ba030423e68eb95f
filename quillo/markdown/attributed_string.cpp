#include "quillo/markdown/attributed_string.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "platform/core/text.hpp"

namespace quillo {

Color Color::rgb(uint8_t red, uint8_t green, uint8_t blue, double opacity) {
    Color color;
    color.red = red;
    color.green = green;
    color.blue = blue;
    color.opacity = opacity;
    return color;
}

Color Color::secondary() {
    Color color;
    color.role = Role::secondaryLabel;
    return color;
}

void Color::hash(Hasher& hasher) const {
    hasher.combine(uint64_t(role));
    hasher.combine(uint64_t(red) << 16 | uint64_t(green) << 8 | blue);
    hasher.combine(uint64_t(opacity * 1000));
}

Color grayOverlay() {
    static const Color color = Color::rgb(142, 142, 147, 0.3);
    return color;
}

Font Font::body() { return Font{}; }
Font Font::title() { Font f; f.pixelSize = 22; return f; }
Font Font::title2() { Font f; f.pixelSize = 17; return f; }
Font Font::title3() { Font f; f.pixelSize = 15; return f; }
Font Font::caption() { Font f; f.pixelSize = 10; return f; }

Font Font::monospaced(double pixelSize) {
    Font f;
    f.family = "DejaVu Sans Mono";
    f.pixelSize = pixelSize;
    return f;
}

Font Font::bold() const {
    Font f = *this;
    f.isBold = true;
    return f;
}

Font Font::italic() const {
    Font f = *this;
    f.isItalic = true;
    return f;
}

void Font::hash(Hasher& hasher) const {
    hasher.combine(family);
    hasher.combine(uint64_t(pixelSize * 100));
    hasher.combine(uint64_t(isBold) << 1 | uint64_t(isItalic));
}

namespace {

template <class T>
void hashOptional(Hasher& hasher, const std::optional<T>& value) {
    hasher.combine(uint64_t(value.has_value()));
    if (!value) return;
    if constexpr (std::is_same_v<T, std::string>)
        hasher.combine(*value);
    else
        value->hash(hasher);
}

}  // namespace

void TextAttributes::hash(Hasher& hasher) const {
    hashOptional(hasher, font);
    hasher.combine(uint64_t(baseline));
    hasher.combine(uint64_t(strikethrough));
    hashOptional(hasher, strikethroughColor);
    hashOptional(hasher, foregroundColor);
    hashOptional(hasher, backgroundColor);
    hashOptional(hasher, link);
    hashOptional(hasher, alternateDescription);
}

AttributedString::AttributedString(std::string text, TextAttributes attributes) {
    append(std::move(text), attributes);
}

std::string AttributedString::string() const {
    std::string out;
    for (const Run& run : runs_) out += run.text;
    return out;
}

size_t AttributedString::characterCount() const {
    return platform::text::graphemeCount(string());
}

void AttributedString::append(std::string text, const TextAttributes& attributes) {
    if (text.empty()) return;
    if (!runs_.empty() && runs_.back().attributes == attributes)
        runs_.back().text += text;
    else
        runs_.push_back(Run{std::move(text), attributes});
}

void AttributedString::append(const AttributedString& other) {
    for (const Run& run : other.runs_) append(run.text, run.attributes);
}

AttributedString AttributedString::operator+(const AttributedString& other) const {
    AttributedString joined = *this;
    joined.append(other);
    return joined;
}

AttributedString AttributedString::substring(size_t from, size_t count) const {
    const std::string text = string();
    const std::string_view slice = platform::text::graphemeSlice(text, from, count);
    const size_t begin = size_t(slice.data() - text.data());
    const size_t end = begin + slice.size();
    AttributedString out;
    size_t runStart = 0;
    for (const Run& run : runs_) {
        const size_t runEnd = runStart + run.text.size();
        const size_t a = std::max(begin, runStart);
        const size_t b = std::min(end, runEnd);
        if (a < b) out.append(run.text.substr(a - runStart, b - a), run.attributes);
        runStart = runEnd;
        if (runStart >= end) break;
    }
    return out;
}

AttributedString AttributedString::substring(size_t from) const {
    return substring(from, SIZE_MAX - from);
}

namespace {

// The canonical composition of one character, for comparing characters by
// canonical equivalence.
std::string composed(std::string_view character) {
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> nfc(
        utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(std::string(character).c_str())), &std::free);
    if (!nfc) return std::string(character);  // not valid UTF-8: compare bytes
    return reinterpret_cast<const char*>(nfc.get());
}

}  // namespace

bool AttributedString::hasPrefix(std::string_view prefix) const {
    const std::string text = string();
    const auto own = platform::text::graphemeBoundaries(text);
    const auto theirs = platform::text::graphemeBoundaries(prefix);
    const size_t ownCount = own.size() - 1;
    const size_t prefixCount = theirs.size() - 1;
    if (ownCount < prefixCount) return false;
    for (size_t i = 0; i < prefixCount; ++i) {
        const std::string_view a(text.data() + own[i], own[i + 1] - own[i]);
        const std::string_view b(prefix.data() + theirs[i], theirs[i + 1] - theirs[i]);
        if (a != b && composed(a) != composed(b)) return false;
    }
    return true;
}

AttributedString AttributedString::withStrikethrough() const {
    AttributedString out = *this;
    out.updateAttributes([](TextAttributes& attributes) {
        attributes.strikethrough = true;
        attributes.strikethroughColor = Color::secondary();
    });
    return out;
}

void AttributedString::updateAttributes(const std::function<void(TextAttributes&)>& change) {
    std::vector<Run> runs = std::move(runs_);
    runs_.clear();
    for (Run& run : runs) {
        change(run.attributes);
        append(std::move(run.text), run.attributes);
    }
}

bool AttributedString::operator==(const AttributedString& other) const {
    return runs_ == other.runs_;
}

void AttributedString::hash(Hasher& hasher) const {
    hasher.combine(uint64_t(runs_.size()));
    for (const Run& run : runs_) {
        hasher.combine(run.text);
        run.attributes.hash(hasher);
    }
}

}  // namespace quillo
