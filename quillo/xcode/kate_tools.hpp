#pragma once
// Kate's side of acceptance: its External Tool "Quillo › Accept
// Autocompletion", a file of our own in Kate's tools folder whose program
// is quillo-extension printing the text being accepted at Kate's caret (or
// over its selection), and the editor made ready for it. Kate reads that folder only once its plugin settings say
// firststart=false, which also stops it offering its built-in tools: that
// switch is set only with the user's consent, after Kate's built-in tools
// have been written into the folder so none is lost. Kate reads the folder
// when it starts: a tool written while it runs shows after a restart.
//
// Every path is under XDG_CONFIG_HOME (else ~/.config). The user's own tool
// files are never changed or removed.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "quillo/xcode/ax_element.hpp"
#include "quillo/xcode/text_insertion.hpp"
#include "shared/completion_model.hpp"

namespace quillo::kate_tools {

inline constexpr const char* kWriteDefaultToolsArgument = "--write-kate-default-tools";

// Where Kate puts the file's folder in its window title, which is where
// Quillo reads which file is edited: the item of its Settings menu.
inline constexpr const char* kShowPathMenu = "Settings";
inline constexpr const char* kShowPathItem = "Show Path in Titlebar";

// Whether Kate's saved settings have that item on. Kate saves them when it
// quits: a change made while it runs shows in its title only.
bool showsPathInTitle();

std::filesystem::path toolsFolder();
std::filesystem::path pluginSettingsFile();
std::filesystem::path toolFile();

// The tool file's text for that program.
std::string toolText(const std::filesystem::path& extensionProgram);

// Writes the tool file when it is missing or differs (another program
// path); true when it was written. A file of that name that is not ours
// (its program is not quillo-extension) is left alone.
bool installTool(const std::filesystem::path& extensionProgram);

// Whether the program kate is on the PATH.
bool kateIsInstalled();

// Whether Kate reads the tools folder (its settings say firststart=false).
bool readsToolsFolder();

// With the user's consent: Kate's built-in tools into the folder (a file
// the folder already has is kept), then firststart=false, the settings'
// other lines kept. The built-in tools come from Kate's installed plugin,
// read by `quillo --write-kate-default-tools <folder>`. False, with the
// settings untouched, when they could not be written.
bool letKateReadToolsFolder(const std::filesystem::path& quilloProgram);

// The least edit that puts the prediction into its lines: what the lines
// already hold before and after the new characters is left in place, so
// that mostly the tool inserts at one place (what the user typed, and a
// closing bracket after the caret, stay). Kate changes nothing when the tool
// prints nothing, so a deletion takes a neighbouring character along; only
// deleting the whole text prints nothing, which the tool cannot do. Nothing
// when the lines are not in the text.
std::optional<TextEdit> toolEdit(const std::string& text, const Prediction& prediction);

// How Kate is readied for the tool: the caret or selection to set, over the
// text they were worked out from, and what the tool is then to print.
struct ToolReadying {
    std::vector<platform::ax::AttributeWrite> writes;
    std::string text;
    std::string printed;
};

// Reads the text and works out the readying; any thread may ask, and a long
// text is better not read and counted on the main thread. Nothing when the
// text cannot be read or the prediction's lines are not in it.
std::optional<ToolReadying> planToolReadying(const AXUIElement& editor, const Prediction& prediction);

// Readies Kate for the tool and tells `done` what the tool is to print: the
// caret at the insertion, or the characters to write over selected. Kate's
// undo then restores exactly what was there, nothing selected. Nothing when
// the editor did not take it (or its text moved on meanwhile). `done` runs
// on the main queue.
void readyEditorForTool(const AXUIElement& editor, ToolReadying readying,
                        std::function<void(std::optional<std::string>)> done);

}  // namespace quillo::kate_tools
