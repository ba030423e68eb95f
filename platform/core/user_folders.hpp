#pragma once
// Where the user's own files go: the home folder and the XDG base folders.
// A process without a home (HOME unset and no entry in the password
// database) has none of them, and writes nothing of the user's anywhere.
#include <filesystem>
#include <optional>

namespace platform {

// HOME when it names a folder by its absolute path, else the password
// database's home of our uid; none when neither does (said once in the log).
std::optional<std::filesystem::path> homeFolder();

// XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME when absolute, else
// .config, .local/share and .cache in the home folder; none without a home.
std::optional<std::filesystem::path> configHome();
std::optional<std::filesystem::path> dataHome();
std::optional<std::filesystem::path> cacheHome();

}  // namespace platform
