#pragma once
// The per-project decision whether completion may run: rows of the table
// autocomplete_authorization map a path (a file, a folder or a project root)
// to enabled or disabled. A file takes its own row, else the row of its
// nearest ancestor folder; no row means no decision yet. A decision taken in
// the panel is stored for the project root and announced on newAuthDecision.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/reactive.hpp"

namespace quillo {

class AutocompleteAuthChecker {
public:
    struct AuthDecision {
        std::string filePath;
        bool enabled = false;
        // "AuthDecision(filePath: \"/p/a.swift\", enabled: true)"
        std::string description() const;
    };

    // The names in a folder; throws platform::Error when it cannot be read.
    using DirectoryLister = std::function<std::vector<std::string>(const std::filesystem::path& folder)>;

    AutocompleteAuthChecker() = delete;

    // Every stored decision, on the thread that stored it, before the save
    // returns.
    static const platform::PassthroughSubject<AuthDecision>& newAuthDecision();

    // The decision for the path or its nearest ancestor; none when there is
    // none. A failed read of the path's own row answers false.
    static std::optional<bool> isAutocompleteEnabled(const std::string& path);
    static std::optional<bool> isAutocompleteEnabledForParentDirectories(const std::string& path);
    // Stores the decision for the project root of the path (forProject) or
    // for the path itself; throws a listing or database failure.
    static void saveAuthorizationDecision(bool enabled, const std::string& path, bool forProject);
    // The nearest folder above the path that holds a project file (an
    // ".xcodeproj" entry, a ".kateproject"), else the nearest that holds a
    // repository (".git", ".hg", ".svn"), else the path's own folder. Never
    // "/" or the home folder: a file right in one stands for itself. Throws
    // when a folder on the way cannot be listed.
    static std::string projectRoot(const std::string& path);

    // The path without its last component: "/a" for "/a/b", "/" for "/a"
    // and "/", "" for a single name.
    static std::string parentPath(const std::string& path);

    // Tests replace how folders are listed; nullptr restores the file system.
    static void setDirectoryLister(DirectoryLister lister);
};

}  // namespace quillo
