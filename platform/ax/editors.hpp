#pragma once
// The editors whose text Quillo reads and writes over the accessibility bus,
// each with the little that differs between them: how it names itself, how
// its window title gives the file, where its frames are measured from and
// how a prediction goes in. Everything here is pure; the bus backend
// (atspi_backend.hpp) applies it.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <sys/types.h>

namespace platform::ax::editors {

// Where the editor's frames are measured from on the bus.
enum class FrameOrigin {
    screen,
    // Relative to its top-level window: the window's origin is added.
    window,
};

// How an accepted prediction reaches the buffer.
enum class AcceptanceRoute {
    // Select the range it replaces, insert through the editable-text
    // interface, put the caret after it.
    textInsertion,
    // Select the lines it replaces and press the menu item of the editor's
    // external tool, which runs quillo-extension to print the new text.
    externalTool,
};

// How the window title names the file.
enum class TitleShape {
    nameAndFolder,  // "name (dir)"
    fullPath,       // "/full/path"
    nameAtFolder,   // "name @ dir", "name" alone unless the editor shows full paths
};

// What the editor's text offsets count (text_offsets.hpp): GTK counts
// code points, Qt UTF-16 units.
enum class OffsetUnit { codePoint, utf16 };

struct EditorAdapter {
    std::string_view bundleIdentifier;  // the workspace's name for the application
    std::string_view program;           // the executable's file name
    std::string_view displayName;       // as users know it
    std::string_view titleSuffix;       // after the file in the window title
    TitleShape titleShape;
    FrameOrigin frameOrigin;
    AcceptanceRoute acceptance;
    OffsetUnit offsets;
    // Its text-changed events give the edit's true offset and text, and its
    // caret-moved events the caret: an edit is known from them alone, with
    // no read of the whole text.
    bool reportsEdits = false;
    // Its insertions are reported at their offset less their own length.
    bool insertionReportedBeforeItself = false;
    // Its caret events lag one edit behind while typing: an edit's caret is
    // where the edit ends, whatever they say.
    bool caretLagsEdits = false;
};

// The external tool's menu item, from the menu bar down.
inline constexpr std::string_view kExternalToolMenuPath[] = {"Tools", "External Tools", "Quillo",
                                                             "Accept Autocompletion"};

std::span<const EditorAdapter> allowList();
const EditorAdapter* adapterForProgram(std::string_view program);
const EditorAdapter* adapterForBundleIdentifier(std::string_view bundleIdentifier);
// What a running process goes by: an allowed editor's bundle identifier,
// else its program; nothing once it is gone. Unlike the rest, it reads /proc.
std::optional<std::string> bundleIdentifierOfProcess(pid_t pid);

// The file a window title names, with "~" expanded to home; nothing for an
// unsaved document or a title of another shape. A "*" marking a modified
// document is ignored.
std::optional<std::string> filePathFromTitle(const EditorAdapter& editor, std::string_view title,
                                             std::string_view home);

// What the bus says of a widget, for the editor-widget test.
struct WidgetTraits {
    bool isText = false;  // role text
    bool editable = false;
    bool multiLine = false;
    bool singleLine = false;
    bool readOnly = false;
};

// The editor's own text widget: text, editable and multi-line. Search
// fields (single-line), read-only views and pop-ups are refused.
bool isEditorWidget(const WidgetTraits& traits);

}  // namespace platform::ax::editors
