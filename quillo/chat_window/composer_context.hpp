#pragma once
// What the composer sends along with every following message (a file that
// was active in the editor, or an image), the actor that owns their ordered
// list and refuses duplicates, and the fences that wrap code put into the
// composer.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core/task.hpp"
#include "quillo/llm/llm_manager.hpp"

namespace quillo {

struct ComposerContext {
    // The kinds of item the chat hands on with a message, as it takes them.
    using ImageProperties = LLMContext::ImageProperties;
    using FileProperties = LLMContext::FileProperties;

    // The absolute "file://" URL string of the item; two items are the same
    // exactly when their ids are equal.
    std::string id;
    decltype(LLMContext::type) type;
    // The chip's text: the file name with its extension.
    std::string title;

    static ComposerContext file(const std::filesystem::path& path);
    static ComposerContext image(const std::filesystem::path& imageURL);

    bool isFile() const { return std::holds_alternative<FileProperties>(type); }
    // The file or image the item stands for.
    const std::filesystem::path& url() const;
    bool operator==(const ComposerContext& other) const { return id == other.id; }
};

// The absolute URL string of a local file, percent-encoded.
std::string fileURLString(const std::filesystem::path& path);

std::vector<LLMContext> makeLLMContexts(const std::vector<ComposerContext>& contexts);

// The composer's authoritative list; every read and change runs on the actor.
class ComposerContextListActor {
public:
    // Appends the item and returns the whole new list, or nothing when an
    // item with its id is already there.
    std::optional<std::vector<ComposerContext>> add(const ComposerContext& item);
    // Removes and returns the last item; nothing on an empty list.
    std::optional<ComposerContext> removeLast();
    // Removes every item with the id, keeping the order of the others.
    void remove(const std::string& id);
    std::vector<ComposerContext> list();

private:
    platform::Actor actor_;
    std::vector<ComposerContext> list_;
};

// A fence for code put between fences: longer than every run of backticks
// that opens a line of the code (after up to three spaces), and never
// shorter than three backticks, so the code cannot end the block early.
std::string codeFence(std::string_view code);

}  // namespace quillo
