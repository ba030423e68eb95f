// The highlighting module: SyntaxHighlighter over KSyntaxHighlighting,
// loaded by SyntaxHighlighter::create() when the first highlighter is made.
// Only quillo_make_syntax_highlighter is exported.
#include <KSyntaxHighlighting/AbstractHighlighter>
#include <KSyntaxHighlighting/Definition>
#include <KSyntaxHighlighting/Format>
#include <KSyntaxHighlighting/Repository>
#include <KSyntaxHighlighting/State>
#include <KSyntaxHighlighting/Theme>

#include <QFileInfo>
#include <QString>

#include <algorithm>
#include <cstring>
#include <list>
#include <map>
#include <unordered_map>

#include "quillo/markdown/syntax_highlighter.hpp"

namespace ksh = KSyntaxHighlighting;

namespace quillo {

namespace {

// Names that answers and callers use for languages whose definition goes by
// another name, or for text that is not to be coloured ("").
const std::map<std::string, std::string, std::less<>> kLanguageAliases = {
    {"plaintext", ""},       {"plain", ""},           {"text", ""},         {"txt", ""},
    {"none", ""},            {"objc", "Objective-C"}, {"obj-c", "Objective-C"},
    {"objectivec", "Objective-C"},                    {"obj-c++", "Objective-C++"},
    {"objc++", "Objective-C++"},                      {"objectivecpp", "Objective-C++"},
    {"objective-cpp", "Objective-C++"},               {"shell", "Bash"},    {"console", "Bash"},
    {"golang", "Go"},        {"csharp", "C#"},        {"c++", "C++"},       {"jsx", "JavaScript React (JSX)"},
};

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view s) {
    const char* space = " \t\r\n";
    size_t from = s.find_first_not_of(space);
    if (from == std::string_view::npos) return {};
    size_t to = s.find_last_not_of(space);
    return s.substr(from, to - from + 1);
}

uint32_t argbOf(const QColor& color) { return color.rgba(); }

// Where the line that starts at `start` ends. Lines are coloured whole: the
// definition's state is known only between lines, so a line cut anywhere
// else would colour its rest as a line of its own.
struct Line {
    size_t contentEnd = 0;  // end of what the definition colours
    size_t end = 0;         // after the line break
    bool complete = false;  // false: the unfinished last line, without a break
};

Line nextLine(std::string_view text, size_t start) {
    const size_t newline = text.find('\n', start);
    if (newline == std::string_view::npos) return {text.size(), text.size(), false};
    return {newline, newline + 1, true};
}

struct Impl {
    ksh::Repository repository;
    std::unordered_map<std::string, std::string> definitionByLowerName;

    // The last text coloured for one definition and theme, kept so that a
    // text extending it is coloured from its last complete line on.
    struct Session {
        std::string definitionName;
        std::string themeName;
        std::string text;
        HighlightedCode::ChunkList sealed;  // full chunks, shared with results
        HighlightedCode::Chunk open;        // complete lines after `sealed`
        size_t completeEnd = 0;             // end of the last complete line
        ksh::State state;                   // state at completeEnd
        std::shared_ptr<HighlightedCode::StyleTable> styles;
        std::unordered_map<uint16_t, uint32_t> styleOfFormat;
        uint32_t normalStyle = 0;
    };
    static constexpr size_t kChunkBytes = 4096;
    static constexpr size_t kSessionLimit = 8;
    std::list<Session> sessions;  // most recently used first

    class LineHighlighter : public ksh::AbstractHighlighter {
    public:
        Session* session = nullptr;
        std::vector<CodeRun>* out = nullptr;
        size_t base = 0;                 // byte offset of the piece in the chunk
        const std::vector<uint32_t>* byteOfUnit = nullptr;  // UTF-16 unit → byte, null for ASCII
        uint32_t pieceBytes = 0;
        uint32_t unitToByte(int unit) const {
            if (!byteOfUnit) return static_cast<uint32_t>(unit);
            return unit < static_cast<int>(byteOfUnit->size()) ? (*byteOfUnit)[unit] : byteOfUnit->back();
        }
        uint32_t styleFor(const ksh::Format& format) {
            if (format.isDefaultTextStyle(theme())) return session->normalStyle;
            auto found = session->styleOfFormat.find(format.id());
            if (found != session->styleOfFormat.end()) return found->second;
            CodeStyle style;
            style.argb = argbOf(format.hasTextColor(theme()) ? format.textColor(theme())
                                                               : QColor(theme().textColor(ksh::Theme::Normal)));
            style.bold = format.isBold(theme());
            style.italic = format.isItalic(theme());
            style.underline = format.isUnderline(theme());
            uint32_t index = internStyle(*session, style);
            session->styleOfFormat.emplace(format.id(), index);
            return index;
        }
        using ksh::AbstractHighlighter::highlightLine;

    protected:
        void applyFormat(int offset, int length, const ksh::Format& format) override {
            if (length <= 0) return;
            // Bytes that are not UTF-8 decode to more than they were: keep
            // every run inside the piece.
            uint32_t from = std::min(unitToByte(offset), pieceBytes);
            uint32_t to = std::min(unitToByte(offset + length), pieceBytes);
            if (to > from) {
                appendRun(*out, static_cast<uint32_t>(base) + from, to - from, styleFor(format), session->normalStyle);
            }
        }
    };
    LineHighlighter line;

    static uint32_t internStyle(Session& session, const CodeStyle& style) {
        auto& table = *session.styles;
        for (uint32_t i = 0; i < table.size(); ++i) {
            if (table[i] == style) return i;
        }
        // Results share the table; a new style makes a new table so theirs
        // stays as it was.
        session.styles = std::make_shared<HighlightedCode::StyleTable>(table);
        session.styles->push_back(style);
        return static_cast<uint32_t>(session.styles->size() - 1);
    }

    // Appends a run, joining it to the previous one when the style is the
    // same and the two touch; gaps are filled in the normal style.
    static void appendRun(std::vector<CodeRun>& runs, uint32_t start, uint32_t length, uint32_t style,
                          uint32_t normal) {
        uint32_t end = runs.empty() ? 0 : runs.back().start + runs.back().length;
        if (start > end) appendRun(runs, end, start - end, normal, normal);
        if (start < end) {  // overlapping formats: keep the later one for the rest
            uint32_t overlap = std::min(end - start, length);
            start += overlap;
            length -= overlap;
        }
        if (length == 0) return;
        if (!runs.empty() && runs.back().style == style) {
            runs.back().length += length;
        } else {
            runs.push_back({start, length, style});
        }
    }
    void appendRun(std::vector<CodeRun>& runs, uint32_t start, uint32_t length, uint32_t style) {
        appendRun(runs, start, length, style, line.session->normalStyle);
    }

    Session& sessionFor(const std::string& definitionName, const std::string& themeName) {
        for (auto it = sessions.begin(); it != sessions.end(); ++it) {
            if (it->definitionName == definitionName && it->themeName == themeName) {
                sessions.splice(sessions.begin(), sessions, it);
                return sessions.front();
            }
        }
        if (sessions.size() >= kSessionLimit) sessions.pop_back();
        sessions.emplace_front();
        Session& session = sessions.front();
        session.definitionName = definitionName;
        session.themeName = themeName;
        reset(session);
        return session;
    }

    void reset(Session& session) {
        session.text.clear();
        session.sealed.clear();
        session.open = {};
        session.completeEnd = 0;
        session.state = ksh::State();
        session.styles = std::make_shared<HighlightedCode::StyleTable>();
        session.styleOfFormat.clear();
        CodeStyle normal;
        normal.argb = argbOf(QColor(line.theme().textColor(ksh::Theme::Normal)));
        session.normalStyle = internStyle(session, normal);
    }

    // Colours text[from, contentEnd) as one line of the definition and
    // appends its runs to `chunk`; answers the state after it.
    ksh::State colourLine(Session& session, std::string_view text, size_t from, size_t contentEnd,
                           const ksh::State& state, HighlightedCode::Chunk& chunk) {
        std::string_view piece = text.substr(from, contentEnd - from);
        size_t base = chunk.text.size();
        chunk.text.append(piece);
        if (session.definitionName.empty() || piece.empty()) {
            if (!piece.empty()) appendRun(chunk.runs, base, piece.size(), session.normalStyle);
            if (session.definitionName.empty()) return state;
        }
        bool ascii = std::all_of(piece.begin(), piece.end(), [](char c) { return (c & 0x80) == 0; });
        QString units = QString::fromUtf8(piece.data(), static_cast<int>(piece.size()));
        std::vector<uint32_t> byteOfUnit;
        if (!ascii) {
            byteOfUnit.reserve(units.size() + 1);
            uint32_t byte = 0;
            for (int i = 0; i < units.size(); ++i) {
                byteOfUnit.push_back(byte);
                char16_t u = units[i].unicode();
                if (u < 0x80) byte += 1;
                else if (u < 0x800) byte += 2;
                else if (u >= 0xD800 && u < 0xDC00) byte += 4;  // the pair's low half adds nothing
                else if (u >= 0xDC00 && u < 0xE000) byte += 0;
                else byte += 3;
            }
            byteOfUnit.push_back(static_cast<uint32_t>(piece.size()));
        }
        line.out = &chunk.runs;
        line.base = base;
        line.byteOfUnit = ascii ? nullptr : &byteOfUnit;
        line.pieceBytes = static_cast<uint32_t>(piece.size());
        ksh::State next = line.highlightLine(QStringView(units), state);
        // Whatever the definition left unformatted at the end is normal text.
        uint32_t end = chunk.runs.empty() ? 0 : chunk.runs.back().start + chunk.runs.back().length;
        if (end < chunk.text.size()) appendRun(chunk.runs, end, chunk.text.size() - end, session.normalStyle);
        return next;
    }

    std::shared_ptr<const HighlightedCode> colour(Session& session, std::string_view text) {
        line.session = &session;
        bool extends = text.size() >= session.text.size() &&
                       std::memcmp(text.data(), session.text.data(), session.text.size()) == 0;
        if (!extends) reset(session);
        session.text.append(text.substr(session.text.size()));

        HighlightedCode::Chunk tail;
        size_t at = session.completeEnd;
        while (at < text.size()) {
            Line next = nextLine(text, at);
            if (!next.complete) {
                tail = session.open;
                colourLine(session, text, at, next.contentEnd, session.state, tail);
                break;
            }
            session.state = colourLine(session, text, at, next.contentEnd, session.state, session.open);
            appendRun(session.open.runs, static_cast<uint32_t>(session.open.text.size()), 1, session.normalStyle);
            session.open.text.push_back('\n');
            at = session.completeEnd = next.end;
            if (session.open.text.size() >= kChunkBytes) {
                session.sealed.push_back(std::make_shared<const HighlightedCode::Chunk>(std::move(session.open)));
                session.open = {};
            }
        }
        HighlightedCode::ChunkList chunks = session.sealed;
        if (!tail.text.empty()) {
            chunks.push_back(std::make_shared<const HighlightedCode::Chunk>(std::move(tail)));
        } else if (!session.open.text.empty()) {
            chunks.push_back(std::make_shared<const HighlightedCode::Chunk>(session.open));
        }
        return std::make_shared<const HighlightedCode>(std::move(chunks), session.styles);
    }
};

// The highlighter the program gets from SyntaxHighlighter::create().
class KSyntaxHighlighter final : public SyntaxHighlighter {
public:
    explicit KSyntaxHighlighter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

    bool setTheme(const std::string& name) override;
    bool hasTheme(const std::string& name) const override;
    std::shared_ptr<const HighlightedCode> highlight(std::string_view text, const std::optional<std::string>& language,
                                                     bool fastRendering, const std::string& themeName) override;
    std::optional<std::string> resolveLanguage(std::string_view language) const override;
    std::optional<uint32_t> normalTextColor(const std::string& themeName) const override;
    std::optional<uint32_t> backgroundColor(const std::string& themeName) const override;

private:
    std::unique_ptr<Impl> impl_;
};

bool KSyntaxHighlighter::hasTheme(const std::string& name) const {
    return impl_->repository.theme(QString::fromStdString(name)).name() == QString::fromStdString(name);
}

bool KSyntaxHighlighter::setTheme(const std::string& name) {
    if (!hasTheme(name)) return false;
    if (impl_->line.theme().name() != QString::fromStdString(name)) {
        impl_->line.setTheme(impl_->repository.theme(QString::fromStdString(name)));
    }
    return true;
}

std::optional<std::string> KSyntaxHighlighter::resolveLanguage(std::string_view language) const {
    // A fence's info string may carry a file path after a colon and further
    // words after a blank: the name is its first word.
    std::string_view name = language;
    std::string_view path;
    if (size_t colon = name.find(':'); colon != std::string_view::npos) {
        path = trim(name.substr(colon + 1));
        name = name.substr(0, colon);
    }
    name = trim(name);
    if (size_t blank = name.find_first_of(" \t"); blank != std::string_view::npos) name = name.substr(0, blank);
    std::string key = lower(name);
    if (!key.empty()) {
        if (auto alias = kLanguageAliases.find(key); alias != kLanguageAliases.end()) return alias->second;
        if (auto found = impl_->definitionByLowerName.find(key); found != impl_->definitionByLowerName.end()) {
            return found->second == "None" ? std::string() : found->second;
        }
        auto byExtension = impl_->repository.definitionForFileName(QString::fromStdString("file." + std::string(name)));
        if (byExtension.isValid()) return byExtension.name().toStdString();
    }
    if (!path.empty()) {
        auto byPath = impl_->repository.definitionForFileName(QFileInfo(QString::fromUtf8(path.data(), static_cast<int>(path.size()))).fileName());
        if (byPath.isValid()) return byPath.name().toStdString();
    }
    if (key.empty() && path.empty()) return std::string();
    return std::nullopt;
}

std::shared_ptr<const HighlightedCode> KSyntaxHighlighter::highlight(std::string_view text,
                                                                     const std::optional<std::string>& language,
                                                                     bool /*fastRendering*/,
                                                                     const std::string& themeName) {
    if (!setTheme(themeName)) return nullptr;
    std::string definitionName;
    if (language) {
        auto resolved = resolveLanguage(*language);
        if (!resolved) return nullptr;
        definitionName = *resolved;
    }
    if (impl_->line.definition().name() != QString::fromStdString(definitionName)) {
        impl_->line.setDefinition(definitionName.empty()
                                      ? ksh::Definition()
                                      : impl_->repository.definitionForName(QString::fromStdString(definitionName)));
    }
    return impl_->colour(impl_->sessionFor(definitionName, themeName), text);
}

std::optional<uint32_t> KSyntaxHighlighter::normalTextColor(const std::string& themeName) const {
    if (!hasTheme(themeName)) return std::nullopt;
    return impl_->repository.theme(QString::fromStdString(themeName)).textColor(ksh::Theme::Normal);
}

std::optional<uint32_t> KSyntaxHighlighter::backgroundColor(const std::string& themeName) const {
    if (!hasTheme(themeName)) return std::nullopt;
    return impl_->repository.theme(QString::fromStdString(themeName)).editorColor(ksh::Theme::BackgroundColor);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) SyntaxHighlighter* quillo_make_syntax_highlighter(
    const char* themesFolder) {
    auto impl = std::make_unique<Impl>();
    if (*themesFolder) impl->repository.addCustomSearchPath(QString::fromUtf8(themesFolder));
    if (impl->repository.definitions().isEmpty()) return nullptr;
    for (const auto& definition : impl->repository.definitions()) {
        impl->definitionByLowerName.emplace(lower(definition.name().toStdString()), definition.name().toStdString());
    }
    return new KSyntaxHighlighter(std::move(impl));
}

}  // namespace quillo
