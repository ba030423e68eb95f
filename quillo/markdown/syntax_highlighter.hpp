#pragma once
// The syntax highlighter under CodeHighlighter: KSyntaxHighlighting with our
// own "xcode" and "xcode-dark" themes. Source text, a language name and a
// theme name in; coloured text, or nothing, out.
//
// The library and the network and Kerberos libraries it brings live in a
// module of ours (highlighting/), loaded when the first highlighter is made:
// a session without code never maps them.
//
// It keeps, per language and theme, the last text it coloured with the state
// at the end of every line, so a text that extends it (a code block of a
// streaming answer) is coloured from its last complete line on. Each line is
// coloured whole, so colouring a text whole or as it grows gives the same
// result.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillo {

// Code is drawn in this font, coloured or not.
inline constexpr int kCodeFontPixelSize = 13;

// One style of coloured code.
struct CodeStyle {
    uint32_t argb = 0xff000000;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    friend bool operator==(const CodeStyle&, const CodeStyle&) = default;
};

// `length` bytes of a chunk's text from `start`, drawn in one style.
struct CodeRun {
    uint32_t start = 0;
    uint32_t length = 0;
    uint32_t style = 0;
};

// Immutable coloured text. Its runs cover the whole text in order. The text
// is held in shared chunks, so a text that grew by a few characters shares
// all but its last chunk with the result for the shorter text.
class HighlightedCode {
public:
    struct Chunk {
        std::string text;
        std::vector<CodeRun> runs;  // offsets into this chunk's text
    };
    using ChunkList = std::vector<std::shared_ptr<const Chunk>>;
    using StyleTable = std::vector<CodeStyle>;

    // Inline: the highlighting module makes these too.
    HighlightedCode(ChunkList chunks, std::shared_ptr<const StyleTable> styles)
        : chunks_(std::move(chunks)), styles_(std::move(styles)) {
        for (const auto& chunk : chunks_) size_ += chunk->text.size();
    }

    size_t size() const { return size_; }
    std::string text() const;
    bool hasText(std::string_view text) const;
    // Whether `text` starts with this text.
    bool isPrefixOf(std::string_view text) const;
    // This colouring followed by `tail` in one style, sharing this one's
    // chunks: text that grew while its new colours are being made.
    std::shared_ptr<const HighlightedCode> followedBy(std::string_view tail, const CodeStyle& style) const;
    const StyleTable& styles() const { return *styles_; }
    const ChunkList& chunks() const { return chunks_; }

    // Calls visit(std::string_view text, const CodeStyle&) for every run in
    // order.
    template <class Visit>
    void forEachRun(Visit&& visit) const {
        for (const auto& chunk : chunks_) {
            std::string_view text(chunk->text);
            for (const auto& run : chunk->runs) visit(text.substr(run.start, run.length), (*styles_)[run.style]);
        }
    }

private:
    ChunkList chunks_;
    std::shared_ptr<const StyleTable> styles_;
    size_t size_ = 0;
};

// Made by the highlighting module; its members are virtual and its
// destructor inline, so the module needs nothing of the program's.
class SyntaxHighlighter {
public:
    // Made with the library's own definitions and themes plus the themes in
    // `themesFolder` (a folder holding themes/*.theme). Answers nothing when
    // the module cannot be loaded or the library offers no definitions at
    // all. The first call loads the module, reading the disk.
    static std::unique_ptr<SyntaxHighlighter> create(const std::string& themesFolder);
    virtual ~SyntaxHighlighter() = default;
    SyntaxHighlighter(const SyntaxHighlighter&) = delete;
    SyntaxHighlighter& operator=(const SyntaxHighlighter&) = delete;

    // Whether a theme of that name exists; it becomes the current theme.
    virtual bool setTheme(const std::string& name) = 0;
    virtual bool hasTheme(const std::string& name) const = 0;

    // The text coloured with the named theme: as the language's definition
    // colours it, or all in the theme's normal colour for no language or a
    // plain-text name. Nothing when the theme does not exist or no definition
    // answers to the language name. Colouring is always the fast kind here;
    // the flag is taken for the sake of callers that name it.
    virtual std::shared_ptr<const HighlightedCode> highlight(std::string_view text,
                                                             const std::optional<std::string>& language,
                                                             bool fastRendering, const std::string& themeName) = 0;

    // The definition name a language name resolves to: "" for plain text,
    // nothing for a name no definition answers to.
    virtual std::optional<std::string> resolveLanguage(std::string_view language) const = 0;

    // The theme's colours for text without a style of its own and for the
    // background.
    virtual std::optional<uint32_t> normalTextColor(const std::string& themeName) const = 0;
    virtual std::optional<uint32_t> backgroundColor(const std::string& themeName) const = 0;

protected:
    SyntaxHighlighter() = default;
};

// What the highlighting module exports: a highlighter as create() describes.
using MakeSyntaxHighlighterFunction = SyntaxHighlighter* (*)(const char* themesFolder);
inline constexpr const char* kMakeSyntaxHighlighterName = "quillo_make_syntax_highlighter";

// The folder of our themes: beside the installed program
// (<prefix>/share/quillo/highlighting), else the one the build made.
std::string defaultHighlightingFolder();

}  // namespace quillo
