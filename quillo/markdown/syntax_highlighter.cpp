#include "quillo/markdown/syntax_highlighter.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QString>

#include "platform/core/logger.hpp"
#include "platform/core/shared_library.hpp"

namespace quillo {

std::string HighlightedCode::text() const {
    std::string out;
    out.reserve(size_);
    for (const auto& chunk : chunks_) out += chunk->text;
    return out;
}

bool HighlightedCode::hasText(std::string_view text) const {
    if (text.size() != size_) return false;
    size_t at = 0;
    for (const auto& chunk : chunks_) {
        if (text.compare(at, chunk->text.size(), chunk->text) != 0) return false;
        at += chunk->text.size();
    }
    return true;
}

bool HighlightedCode::isPrefixOf(std::string_view text) const {
    return text.size() >= size_ && hasText(text.substr(0, size_));
}

std::shared_ptr<const HighlightedCode> HighlightedCode::followedBy(std::string_view tail,
                                                                   const CodeStyle& style) const {
    auto styles = std::make_shared<StyleTable>(*styles_);
    styles->push_back(style);
    auto chunk = std::make_shared<Chunk>();
    chunk->text = std::string(tail);
    chunk->runs.push_back({0, static_cast<uint32_t>(tail.size()), static_cast<uint32_t>(styles->size() - 1)});
    ChunkList chunks = chunks_;
    chunks.push_back(std::move(chunk));
    return std::make_shared<HighlightedCode>(std::move(chunks), std::move(styles));
}

namespace {

// The module beside the installed program (<prefix>/lib/quillo), else the
// one the build made.
std::string highlightingModulePath() {
    if (QCoreApplication::instance()) {
        const QString installed = QCoreApplication::applicationDirPath() + "/../lib/quillo/" QUILLO_HIGHLIGHTING_MODULE;
        if (QFileInfo::exists(installed)) return QFileInfo(installed).absoluteFilePath().toStdString();
    }
    return QUILLO_HIGHLIGHTING_MODULE_BUILD_PATH;
}

}  // namespace

std::unique_ptr<SyntaxHighlighter> SyntaxHighlighter::create(const std::string& themesFolder) {
    // Loaded once, for the rest of the process: highlighters and the
    // colourings' per-thread state may outlive any caller.
    static platform::SharedLibrary module(highlightingModulePath().c_str());
    MakeSyntaxHighlighterFunction make = nullptr;
    if (!module.find(kMakeSyntaxHighlighterName, make)) {
        platform::printLine("SyntaxHighlighter cannot load the highlighting module: " + module.error());
        return nullptr;
    }
    return std::unique_ptr<SyntaxHighlighter>(make(themesFolder.c_str()));
}

std::string defaultHighlightingFolder() {
    if (QCoreApplication::instance()) {
        QDir installed(QCoreApplication::applicationDirPath() + "/../share/quillo/highlighting");
        if (installed.exists("themes")) return installed.absolutePath().toStdString();
    }
    return QUILLO_HIGHLIGHTING_BUILD_DIR;
}

}  // namespace quillo
