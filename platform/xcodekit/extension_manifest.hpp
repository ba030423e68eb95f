#pragma once
// The declaration an extension program ships beside itself as
// "<program>.json": its identity and the commands it offers. A host builds
// its menu from it (the display name titles the submenu, each command name
// an item); the program maps a command identifier to the class that runs it.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/json.hpp"

namespace platform::xcodekit {

struct CommandDefinition {
    std::string identifier;
    std::string name;       // the menu item's title
    std::string className;  // the command class the program makes for it
};

struct ExtensionManifest {
    std::string bundleIdentifier;
    std::string displayName;
    std::string appGroup;  // the shared preferences suite the program writes
    std::vector<CommandDefinition> commands;

    // Strict: every member required. Throws json::DecodingError.
    static ExtensionManifest decode(const json::Json& object);
    // Throws platform::Error when the file cannot be read or decoded.
    static ExtensionManifest load(const std::filesystem::path& path);
    // Where a program's manifest lives: "<program path>.json".
    static std::filesystem::path pathBeside(const std::filesystem::path& program);
    // Installed, "<prefix>/share/<dataFolder>/<program name>.json" (data
    // stays out of bin/); in a build, beside the program.
    static std::filesystem::path locate(const std::filesystem::path& program, const std::string& dataFolder);

    const CommandDefinition* command(const std::string& identifier) const;
};

}  // namespace platform::xcodekit
