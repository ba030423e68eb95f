#include "quillo/xcode/kate_tools.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <system_error>
#include <vector>

#include "extension/replacement_tool.hpp"
#include "platform/core/user_folders.hpp"
#include "platform/core/text.hpp"
#include "platform/process/process.hpp"
#include "shared/log_categories.hpp"

namespace quillo::kate_tools {

namespace fs = std::filesystem;

namespace {

// Every entry point returns early without a home folder, so this never
// throws there.
fs::path configHome() { return platform::configHome().value(); }

std::optional<std::string> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The file a chain of links ends at (a dotfiles folder's, say); the path
// itself when it is no link.
fs::path linkedFile(fs::path path) {
    std::error_code error;
    for (int hops = 0; hops < 40 && fs::is_symlink(path, error); ++hops) {
        const fs::path target = fs::read_symlink(path, error);
        if (error) break;
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return path;
}

// Written beside the file a link names, then renamed over it: Kate never
// reads half a file, a link stays a link and the file keeps its mode.
bool writeFile(const fs::path& path, const std::string& text) {
    const fs::path file = linkedFile(path);
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    const auto before = fs::status(file, error);
    const fs::path partial = file.string() + ".quillo-partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        if (!(out << text) || !out.flush()) return false;
    }
    if (fs::exists(before)) fs::permissions(partial, before.permissions(), error);
    fs::rename(partial, file, error);
    if (error) fs::remove(partial, error);
    return !error;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string_view> charactersOf(std::string_view text) {
    const auto bounds = platform::text::graphemeBoundaries(text);
    std::vector<std::string_view> characters;
    for (size_t i = 0; i + 1 < bounds.size(); ++i) characters.push_back(text.substr(bounds[i], bounds[i + 1] - bounds[i]));
    return characters;
}

// Whether the settings file has the line in the group.
bool hasSetting(const fs::path& file, std::string_view group, std::string_view setting) {
    auto text = readFile(file);
    if (!text) return false;
    bool inGroup = false;
    for (auto line : linesOf(*text)) {
        if (line.ends_with('\r')) line.pop_back();
        if (line.starts_with("[")) inGroup = line == group;
        if (inGroup && line == setting) return true;
    }
    return false;
}

bool isOurs(const std::string& text) {
    for (const auto& line : linesOf(text)) {
        if (line.starts_with("executable=") && fs::path(line.substr(11)).filename() == "quillo-extension") return true;
    }
    return false;
}

}  // namespace

fs::path toolsFolder() { return configHome() / "kate" / "externaltools"; }
fs::path pluginSettingsFile() { return configHome() / "kate-externaltoolspluginrc"; }
fs::path toolFile() { return toolsFolder() / "quillo_accept_autocompletion"; }

std::string toolText(const fs::path& extensionProgram) {
    // "Replace selected text": at the caret when nothing is selected; one
    // step of Kate's undo, caret after the text; nothing printed changes
    // nothing.
    return "[General]\n"
           "actionName=externaltool_QuilloAcceptAutocompletion\n"
           "arguments=" + std::string(kPrintReplacementArgument) + "\n"
           "category=Quillo\n"
           "executable=" + extensionProgram.string() + "\n"
           "name=Accept Autocompletion\n"
           "output=ReplaceSelectedText\n"
           "reload=false\n"
           "save=None\n";
}

bool installTool(const fs::path& extensionProgram) {
    if (!platform::configHome()) return false;
    const std::string wanted = toolText(extensionProgram);
    auto current = readFile(toolFile());
    if (current == wanted) return false;
    if (current && !isOurs(*current)) {
        log::autocomplete().error("Kate's tool file %{public}s is not ours: left alone", toolFile().string());
        return false;
    }
    if (!writeFile(toolFile(), wanted)) {
        log::autocomplete().error("Writing Kate's tool file failed");
        return false;
    }
    log::autocomplete().info("Kate's Accept Autocompletion tool written");
    return true;
}

bool kateIsInstalled() {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "");
    std::error_code error;
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (!folder.empty() && fs::is_regular_file(fs::path(folder) / "kate", error)) return true;
    }
    return false;
}

bool readsToolsFolder() {
    return platform::configHome() && hasSetting(pluginSettingsFile(), "[Global]", "firststart=false");
}

bool showsPathInTitle() {
    return platform::configHome() && hasSetting(configHome() / "katerc", "[General]", "Show Full Path in Title=true");
}

bool letKateReadToolsFolder(const fs::path& quilloProgram) {
    if (!platform::configHome()) return false;
    if (readsToolsFolder()) return true;
    try {
        platform::Process writer;
        writer.setExecutable(quilloProgram.string());
        writer.setArguments({kWriteDefaultToolsArgument, toolsFolder().string()});
        writer.launch();
        const auto end = writer.waitUntilExit();
        if (end.reason != platform::Process::TerminationReason::exit || end.status != 0) {
            log::autocomplete().error("Kate's built-in tools could not be written: its setting is left as it was");
            return false;
        }
    } catch (const std::exception& e) {
        log::autocomplete().error("Kate's built-in tools could not be written: %{public}s", e.what());
        return false;
    }
    // firststart=false in [Global], every other line kept.
    std::vector<std::string> lines = linesOf(readFile(pluginSettingsFile()).value_or(""));
    bool global = false;
    bool done = false;
    for (size_t i = 0; i < lines.size() && !done; ++i) {
        if (lines[i].starts_with("[")) {
            if (global) {
                lines.insert(lines.begin() + static_cast<long>(i), "firststart=false");
                done = true;
            }
            global = lines[i] == "[Global]";
        } else if (global && lines[i].starts_with("firststart=")) {
            lines[i] = "firststart=false";
            done = true;
        }
    }
    if (!done && global) lines.push_back("firststart=false");
    if (!done && !global) {
        lines.push_back("[Global]");
        lines.push_back("firststart=false");
    }
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return writeFile(pluginSettingsFile(), text);
}

std::optional<TextEdit> toolEdit(const std::string& text, const Prediction& prediction) {
    const auto lines = predictionLines(text, prediction);
    if (!lines) return std::nullopt;
    const auto held = charactersOf(
        platform::text::graphemeSlice(text, static_cast<size_t>(lines->location), static_cast<size_t>(lines->length)));
    const std::string replacement = prediction.replacementText();
    const auto wanted = charactersOf(replacement);
    size_t before = 0;
    while (before < held.size() && before < wanted.size() && held[before] == wanted[before]) ++before;
    size_t after = 0;
    while (before + after < held.size() && before + after < wanted.size() &&
           held[held.size() - 1 - after] == wanted[wanted.size() - 1 - after]) {
        ++after;
    }
    std::string inserted;
    for (size_t i = before; i < wanted.size() - after; ++i) inserted += wanted[i];
    TextEdit edit{{lines->location + static_cast<int64_t>(before), static_cast<int64_t>(held.size() - before - after)},
                  std::move(inserted)};
    if (edit.text.empty() && edit.range.length > 0) {
        // Kate changes nothing when the tool prints nothing: a deletion takes
        // the character before it (else after it) along and prints it back.
        const int64_t end = static_cast<int64_t>(platform::text::graphemeCount(text));
        if (edit.range.location > 0) {
            --edit.range.location;
            edit.text = platform::text::graphemeSlice(text, static_cast<size_t>(edit.range.location), 1);
            ++edit.range.length;
        } else if (edit.range.length < end) {
            edit.text = platform::text::graphemeSlice(text, static_cast<size_t>(edit.range.length), 1);
            ++edit.range.length;
        }
    }
    return edit;
}

std::optional<ToolReadying> planToolReadying(const AXUIElement& editor, const Prediction& prediction) {
    using platform::ax::AXValue;
    const auto& log = log::autocomplete();
    std::optional<std::string> text;
    try {
        text = getStringAttribute(editor, "AXValue");
    } catch (const AXError& e) {
        log.error("Kate readyEditorForTool could not read the text. Error=%{public}@", e.what());
        return std::nullopt;
    }
    auto edit = text ? toolEdit(*text, prediction) : std::nullopt;
    if (!edit) {
        log.error("Kate readyEditorForTool the prediction's lines are not in the text");
        return std::nullopt;
    }
    if (edit->text.empty() && edit->range.length > 0) {
        log.error("Kate readyEditorForTool the tool cannot delete the whole text");
        return std::nullopt;
    }
    std::vector<platform::ax::AttributeWrite> writes;
    if (edit->range.length == 0) {
        // Kate joins an insertion where the typing ended to the typing's own
        // undo step, and one undo would take the typed text too; a caret
        // moved off that place and back ends the step.
        const int64_t end = static_cast<int64_t>(platform::text::graphemeCount(*text));
        const int64_t aside = edit->range.location > 0 ? edit->range.location - 1 : edit->range.location + 1;
        if (aside <= end) writes.push_back({"AXSelectedTextRange", AXValue::range({aside, 0})});
    }
    writes.push_back({"AXSelectedTextRange", AXValue::range(edit->range)});
    return ToolReadying{std::move(writes), std::move(*text), std::move(edit->text)};
}

void readyEditorForTool(const AXUIElement& editor, ToolReadying readying,
                        std::function<void(std::optional<std::string>)> done) {
    using platform::ax::AXErrorCode;
    editor.setAttributeValues(
        std::move(readying.writes),
        [done = std::move(done), printed = std::move(readying.printed)](AXErrorCode code) {
            if (code != AXErrorCode::success) {
                log::autocomplete().error("Kate readyEditorForTool the editor refused the caret. Error=%{public}@",
                                          AXError(code).what());
                return done(std::nullopt);
            }
            done(printed);
        },
        std::move(readying.text));
}

}  // namespace quillo::kate_tools
