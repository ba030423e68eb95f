#include "quillo/autocomplete/autocomplete_auth_checker.hpp"

#include <cstdlib>
#include <mutex>
#include <system_error>

#include "platform/core/clock.hpp"
#include "platform/core/error.hpp"
#include "platform/core/logger.hpp"
#include "platform/core/user_folders.hpp"
#include "quillo/chat_store/app_database.hpp"
#include "shared/log_categories.hpp"

namespace quillo {

namespace {

constexpr std::string_view kLookup = "SELECT enabled FROM autocomplete_authorization WHERE path = ?";

std::vector<std::string> listWithFileSystem(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    if (error) {
        throw platform::Error("NSCocoaErrorDomain", 256,
                              "The folder \u201C" + folder.filename().string() + "\u201D couldn\u2019t be opened. (" +
                                  error.message() + ")");
    }
    std::vector<std::string> names;
    for (const auto& entry : it) names.push_back(entry.path().filename().string());
    return names;
}

std::mutex listerMutex;
AutocompleteAuthChecker::DirectoryLister& lister() {
    static AutocompleteAuthChecker::DirectoryLister instance = listWithFileSystem;
    return instance;
}

std::vector<std::string> list(const std::filesystem::path& folder) {
    AutocompleteAuthChecker::DirectoryLister current;
    {
        std::lock_guard lock(listerMutex);
        current = lister();
    }
    return current(folder);
}

std::string optionalText(const std::optional<bool>& value) {
    if (!value) return "nil";
    return *value ? "Optional(true)" : "Optional(false)";
}

using platform::errorDescription;

}  // namespace

std::string AutocompleteAuthChecker::AuthDecision::description() const {
    return "AuthDecision(filePath: \"" + filePath + "\", enabled: " + (enabled ? "true" : "false") + ")";
}

const platform::PassthroughSubject<AutocompleteAuthChecker::AuthDecision>& AutocompleteAuthChecker::newAuthDecision() {
    static auto* subject = new platform::PassthroughSubject<AuthDecision>();
    return *subject;
}

void AutocompleteAuthChecker::setDirectoryLister(DirectoryLister replacement) {
    std::lock_guard lock(listerMutex);
    lister() = replacement ? std::move(replacement) : DirectoryLister(listWithFileSystem);
}

std::string AutocompleteAuthChecker::parentPath(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::optional<bool> AutocompleteAuthChecker::isAutocompleteEnabled(const std::string& path) {
    log::autocomplete().error("AutocompleteAuthChecker isAutocompleteEnabled");
    std::optional<bool> own;
    try {
        own = AppDatabase::shared().dbWriter().read(
            [&](db::Database& db) { return db.fetchValue<bool>(kLookup, {path}); });
    } catch (const std::exception& e) {
        log::autocomplete().error("AutocompleteAuthChecker isAutocompleteEnabled error=%{public}@", errorDescription(e));
        return false;
    }
    if (own) return own;
    return isAutocompleteEnabledForParentDirectories(path);
}

std::optional<bool> AutocompleteAuthChecker::isAutocompleteEnabledForParentDirectories(const std::string& path) {
    log::autocomplete().error("AutocompleteAuthChecker isAutocompleteEnabledForParentDirectories");
    std::optional<bool> answer;
    try {
        answer = AppDatabase::shared().dbWriter().read([&](db::Database& db) -> std::optional<bool> {
            std::string current = parentPath(path);
            while (true) {
                platform::printLine("isAutocompleteEnabledForParentDirectories currentPathURL=" + current);
                if (auto found = db.fetchValue<bool>(kLookup, {current})) return found;
                std::string parent = parentPath(current);
                if (parent == current) return std::nullopt;
                current = parent;
            }
        });
    } catch (const std::exception& e) {
        log::autocomplete().error("AutocompleteAuthChecker isAutocompleteEnabledForParents error=%{public}s",
                                  platform::localizedErrorDescription(e));
        return std::nullopt;
    }
    log::autocomplete().error("AutocompleteAuthChecker isAutocompleteEnabledForParentDirectories=%{public}s",
                              optionalText(answer));
    return answer;
}

void AutocompleteAuthChecker::saveAuthorizationDecision(bool enabled, const std::string& path, bool forProject) {
    log::autocomplete().error("AutocompleteAuthChecker saveAuthorizationDecision");
    if (!forProject) list(parentPath(path));
    AppDatabase::shared().dbWriter().write([&](db::Database& db) {
        std::string stored = forProject ? projectRoot(path) : path;
        db.insert(AutocompleteAuthorization{std::nullopt, platform::Clock::current().date(), stored, enabled});
    });
    newAuthDecision().send(AuthDecision{path, enabled});
}

std::string AutocompleteAuthChecker::projectRoot(const std::string& path) {
    log::autocomplete().error("AutocompleteAuthChecker projectRoot");
    const std::string ownFolder = parentPath(path);
    // One decision never covers every file on the disk or in the home
    // folder: neither is listed, and a file right in one stands for itself.
    const auto home = platform::homeFolder();
    const std::string homeFolder = home ? home->lexically_normal().string() : std::string();
    auto tooWide = [&](const std::string& folder) {
        return folder == "/" || folder.empty() || folder == homeFolder || folder + "/" == homeFolder;
    };
    if (tooWide(ownFolder)) return path;
    std::vector<std::pair<std::string, std::vector<std::string>>> folders;
    for (std::string current = ownFolder; !tooWide(current); current = parentPath(current)) {
        try {
            folders.emplace_back(current, list(current));
        } catch (const std::exception& e) {
            log::autocomplete().error("Error reading directory contents: %{public}@", errorDescription(e));
            throw;
        }
        if (parentPath(current) == current) break;
    }
    // A project file anywhere above comes first, then the nearest
    // repository; without either the file's own folder stands for it.
    for (const auto& [folder, names] : folders) {
        for (const auto& name : names) {
            if (name.ends_with(".xcodeproj") || name == ".kateproject") return folder;
        }
    }
    for (const auto& [folder, names] : folders) {
        for (const auto& name : names) {
            if (name == ".git" || name == ".hg" || name == ".svn") return folder;
        }
    }
    return ownFolder;
}

}  // namespace quillo
