#include "platform/xcodekit/extension_manifest.hpp"

#include <fstream>
#include <sstream>

namespace platform::xcodekit {

ExtensionManifest ExtensionManifest::decode(const json::Json& object) {
    ExtensionManifest manifest;
    manifest.bundleIdentifier = json::require<std::string>(object, "bundleIdentifier");
    manifest.displayName = json::require<std::string>(object, "displayName");
    manifest.appGroup = json::require<std::string>(object, "appGroup");
    auto commands = json::require<json::Json>(object, "commands");
    if (!commands.is_array()) throw json::DecodingError(json::DecodingError::Kind::typeMismatch, "commands");
    for (const auto& c : commands) {
        manifest.commands.push_back({json::require<std::string>(c, "identifier"),
                                     json::require<std::string>(c, "name"),
                                     json::require<std::string>(c, "className")});
    }
    return manifest;
}

ExtensionManifest ExtensionManifest::load(const std::filesystem::path& path) {
    std::ifstream file(path);
    if (!file) throw Error("XcodeKit.ManifestError", 0, "Cannot read the extension manifest " + path.string());
    std::ostringstream text;
    text << file.rdbuf();
    try {
        return decode(json::parse(text.str()));
    } catch (const json::DecodingError& e) {
        throw Error("XcodeKit.ManifestError", 1,
                    "The extension manifest " + path.string() + " is not valid at \"" + e.path() + "\": " + e.what());
    }
}

std::filesystem::path ExtensionManifest::pathBeside(const std::filesystem::path& program) {
    auto path = program;
    path += ".json";
    return path;
}

std::filesystem::path ExtensionManifest::locate(const std::filesystem::path& program, const std::string& dataFolder) {
    auto installed = program.parent_path().parent_path() / "share" / dataFolder / program.filename();
    installed += ".json";
    std::error_code ignored;
    return std::filesystem::exists(installed, ignored) ? installed : pathBeside(program);
}

const CommandDefinition* ExtensionManifest::command(const std::string& identifier) const {
    for (const auto& c : commands) {
        if (c.identifier == identifier) return &c;
    }
    return nullptr;
}

}  // namespace platform::xcodekit
