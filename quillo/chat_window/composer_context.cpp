#include "quillo/chat_window/composer_context.hpp"

#include <QUrl>
#include <algorithm>

namespace quillo {

std::string fileURLString(const std::filesystem::path& path) {
    return QUrl::fromLocalFile(QString::fromStdString(path.string())).toString(QUrl::FullyEncoded).toStdString();
}

ComposerContext ComposerContext::file(const std::filesystem::path& path) {
    return {fileURLString(path), FileProperties{path}, path.filename().string()};
}

ComposerContext ComposerContext::image(const std::filesystem::path& imageURL) {
    return {fileURLString(imageURL), ImageProperties{imageURL}, imageURL.filename().string()};
}

const std::filesystem::path& ComposerContext::url() const {
    if (const auto* file = std::get_if<FileProperties>(&type)) return file->path;
    return std::get<ImageProperties>(type).imageURL;
}

std::vector<LLMContext> makeLLMContexts(const std::vector<ComposerContext>& contexts) {
    std::vector<LLMContext> result;
    result.reserve(contexts.size());
    for (const auto& context : contexts) result.push_back(LLMContext{context.type});
    return result;
}

std::optional<std::vector<ComposerContext>> ComposerContextListActor::add(const ComposerContext& item) {
    return actor_.run([&]() -> std::optional<std::vector<ComposerContext>> {
        if (std::find(list_.begin(), list_.end(), item) != list_.end()) return std::nullopt;
        list_.push_back(item);
        return list_;
    });
}

std::optional<ComposerContext> ComposerContextListActor::removeLast() {
    return actor_.run([&]() -> std::optional<ComposerContext> {
        if (list_.empty()) return std::nullopt;
        ComposerContext last = list_.back();
        list_.pop_back();
        return last;
    });
}

void ComposerContextListActor::remove(const std::string& id) {
    actor_.run([&] { std::erase_if(list_, [&](const ComposerContext& item) { return item.id == id; }); });
}

std::vector<ComposerContext> ComposerContextListActor::list() {
    return actor_.run([&] { return list_; });
}

std::string codeFence(std::string_view code) {
    size_t longest = 0;
    size_t lineStart = 0;
    while (lineStart <= code.size()) {
        size_t at = lineStart;
        for (int spaces = 0; spaces < 3 && at < code.size() && code[at] == ' '; ++spaces) ++at;
        size_t run = 0;
        while (at + run < code.size() && code[at + run] == '`') ++run;
        longest = std::max(longest, run);
        size_t newline = code.find('\n', lineStart);
        if (newline == std::string_view::npos) break;
        lineStart = newline + 1;
    }
    return std::string(std::max<size_t>(3, longest + 1), '`');
}

}  // namespace quillo
