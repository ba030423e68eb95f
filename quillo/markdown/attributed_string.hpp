#pragma once
// Styled text shared by the Markdown views, the code highlighter and the
// completion panel: UTF-8 text in runs, each run with one set of attributes.
// Positions and lengths count user-perceived characters (grapheme clusters).
// Plain data, free of any widget type; the rich-text label turns it into
// character formats.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillo/markdown/hasher.hpp"

namespace quillo {

struct Color {
    // A colour either given by its components or named after a role that
    // follows the current appearance.
    enum class Role { rgb, secondaryLabel };
    Role role = Role::rgb;
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    double opacity = 1.0;

    static Color rgb(uint8_t red, uint8_t green, uint8_t blue, double opacity = 1.0);
    static Color secondary();
    bool operator==(const Color&) const = default;
    void hash(Hasher& hasher) const;
};

// The application's gray at opacity 0.3 (symbol links).
Color grayOverlay();

// Sizes are in logical pixels (one point of the design is one pixel).
struct Font {
    std::string family;  // empty: the application's default family
    double pixelSize = 13;
    bool isBold = false;
    bool isItalic = false;

    static Font body();
    static Font title();
    static Font title2();
    static Font title3();
    static Font caption();
    static Font monospaced(double pixelSize = 13);
    Font bold() const;
    Font italic() const;
    bool operator==(const Font&) const = default;
    void hash(Hasher& hasher) const;
};

struct TextAttributes {
    enum class Baseline { normal, subscript, superscript };

    std::optional<Font> font;
    Baseline baseline = Baseline::normal;
    bool strikethrough = false;
    std::optional<Color> strikethroughColor;
    std::optional<Color> foregroundColor;
    std::optional<Color> backgroundColor;
    // An address that passed URL parsing; the link policy decides whether it
    // opens.
    std::optional<std::string> link;
    std::optional<std::string> alternateDescription;

    bool operator==(const TextAttributes&) const = default;
    void hash(Hasher& hasher) const;
};

class AttributedString {
public:
    struct Run {
        std::string text;
        TextAttributes attributes;
        bool operator==(const Run&) const = default;
    };

    AttributedString() = default;
    explicit AttributedString(std::string text, TextAttributes attributes = {});

    const std::vector<Run>& runs() const { return runs_; }
    std::string string() const;
    bool empty() const { return runs_.empty(); }
    size_t characterCount() const;

    // Appending joins a run to the last one when their attributes are equal.
    void append(std::string text, const TextAttributes& attributes = {});
    void append(const AttributedString& other);
    AttributedString operator+(const AttributedString& other) const;

    // The characters [from, from + count), clamped to the text, with their
    // attributes.
    AttributedString substring(size_t from, size_t count) const;
    AttributedString substring(size_t from) const;

    // True when the text starts with `prefix`, character by character, two
    // characters being equal when canonically equivalent. An empty prefix
    // is a prefix of everything.
    bool hasPrefix(std::string_view prefix) const;

    // A copy struck through over its whole length with a single line in the
    // secondary colour.
    AttributedString withStrikethrough() const;

    // Changes the attributes of every run.
    void updateAttributes(const std::function<void(TextAttributes&)>& change);

    bool operator==(const AttributedString& other) const;
    void hash(Hasher& hasher) const;

private:
    std::vector<Run> runs_;
};

}  // namespace quillo
