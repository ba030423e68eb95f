#include "platform/ax/editors.hpp"

#include <algorithm>
#include <array>

#include "platform/workspace/workspace.hpp"

namespace platform::ax::editors {

namespace {

constexpr std::array kEditors = {
    // Its edits are followed from its events: a long file is not read again
    // at each key.
    EditorAdapter{"org.gnome.gedit", "gedit", "gedit", " - gedit", TitleShape::nameAndFolder, FrameOrigin::screen,
                  AcceptanceRoute::textInsertion, OffsetUnit::codePoint, true},
    // Its frames come window-relative whatever coordinates are asked for.
    // It gives its whole text slowly (a second for a long file): its edits
    // are followed from its events, whose insertions and carets are off.
    EditorAdapter{"org.gnome.TextEditor", "gnome-text-editor", "GNOME Text Editor", " - Text Editor",
                  TitleShape::nameAndFolder, FrameOrigin::window, AcceptanceRoute::textInsertion,
                  OffsetUnit::codePoint, true, true, true},
    EditorAdapter{"org.xfce.mousepad", "mousepad", "Mousepad", " - Mousepad", TitleShape::fullPath,
                  FrameOrigin::screen, AcceptanceRoute::textInsertion, OffsetUnit::codePoint},
    // Its window's name on the bus leaves out the " — Kate" of the X title;
    // it offers no editable-text interface. Qt counts offsets in UTF-16. It
    // builds its whole text afresh for each read of it, so its edits are
    // followed from their events.
    EditorAdapter{"org.kde.kate", "kate", "Kate", "", TitleShape::nameAtFolder, FrameOrigin::screen,
                  AcceptanceRoute::externalTool, OffsetUnit::utf16, true},
};

template <class Key>
const EditorAdapter* findBy(Key key, std::string_view value) {
    auto it = std::find_if(kEditors.begin(), kEditors.end(), [&](const EditorAdapter& e) { return e.*key == value; });
    return it == kEditors.end() ? nullptr : &*it;
}

std::string expandHome(std::string_view path, std::string_view home) {
    if (path == "~") return std::string(home);
    if (path.starts_with("~/")) return std::string(home) + std::string(path.substr(1));
    return std::string(path);
}

// "name @ dir" with an optional " *" (modified) or " [read only]" and the
// editor's own " — Kate"; the folder is the first part after " @ " that
// starts as a path does, so a name may hold " @ " of its own.
std::optional<std::string> pathFromNameAtFolder(std::string_view title, std::string_view home) {
    constexpr std::string_view kOwnSuffix = " \u2014 Kate";
    constexpr std::string_view kReadOnly = " [read only]";
    if (title.ends_with(kOwnSuffix)) title.remove_suffix(kOwnSuffix.size());
    while (title.ends_with(" ")) title.remove_suffix(1);
    if (title.ends_with(" *")) title.remove_suffix(2);
    if (title.ends_with(kReadOnly)) title.remove_suffix(kReadOnly.size());
    for (size_t at = title.find(" @ "); at != std::string_view::npos; at = title.find(" @ ", at + 1)) {
        const std::string_view name = title.substr(0, at);
        const std::string_view rest = title.substr(at + 3);
        if (name.empty() || name.find('/') != std::string_view::npos) return std::nullopt;
        if (!rest.starts_with("/") && rest != "~" && !rest.starts_with("~/")) continue;
        std::string folder = expandHome(rest, home);
        if (!folder.ends_with("/")) folder += '/';
        return folder + std::string(name);
    }
    return std::nullopt;
}

}  // namespace

std::span<const EditorAdapter> allowList() { return kEditors; }

const EditorAdapter* adapterForProgram(std::string_view program) { return findBy(&EditorAdapter::program, program); }

const EditorAdapter* adapterForBundleIdentifier(std::string_view bundleIdentifier) {
    return findBy(&EditorAdapter::bundleIdentifier, bundleIdentifier);
}

std::optional<std::string> bundleIdentifierOfProcess(pid_t pid) {
    auto program = workspace::programOf(pid);
    if (auto* editor = adapterForProgram(program)) return std::string(editor->bundleIdentifier);
    if (program.empty()) return std::nullopt;
    return program;
}

std::optional<std::string> filePathFromTitle(const EditorAdapter& editor, std::string_view title,
                                             std::string_view home) {
    if (editor.titleShape == TitleShape::nameAtFolder) return pathFromNameAtFolder(title, home);
    if (!title.ends_with(editor.titleSuffix)) return std::nullopt;
    title.remove_suffix(editor.titleSuffix.size());
    if (title.starts_with("*")) title.remove_prefix(1);
    if (editor.titleShape == TitleShape::fullPath) {
        std::string path = expandHome(title, home);
        if (!path.starts_with("/")) return std::nullopt;
        return path;
    }
    // "name (dir)": the folder is the last balanced parenthesis, so a
    // name or folder may hold parentheses of its own.
    if (!title.ends_with(")")) return std::nullopt;
    int depth = 0;
    size_t open = std::string_view::npos;
    for (size_t i = title.size(); i-- > 0;) {
        if (title[i] == ')') ++depth;
        if (title[i] == '(' && --depth == 0) {
            open = i;
            break;
        }
    }
    if (open == std::string_view::npos || open < 2 || title.substr(open - 1, 1) != " ") return std::nullopt;
    std::string_view name = title.substr(0, open - 1);
    std::string folder = expandHome(title.substr(open + 1, title.size() - open - 2), home);
    if (name.empty() || name.find('/') != std::string_view::npos || !folder.starts_with("/")) return std::nullopt;
    if (!folder.ends_with("/")) folder += '/';
    return folder + std::string(name);
}

bool isEditorWidget(const WidgetTraits& traits) {
    return traits.isText && traits.editable && traits.multiLine && !traits.singleLine && !traits.readOnly;
}

}  // namespace platform::ax::editors
