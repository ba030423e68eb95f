#pragma once
// platform/defaults: user defaults shared by the programs of one user.
//
// User defaults: named suites of Boolean, text and data values that several
// processes of one user share.
//
// A suite is one JSON file, $XDG_CONFIG_HOME/<suite>/defaults.json (data
// values as Base64). A change is seen at once by every reader in this
// process and written by a thread of the suite's own, so the caller never
// waits for the disk or another program's lock: the writer takes the suite's
// file lock, re-reads the file, changes its keys and renames a new file into
// place, so concurrent writers in several processes lose nothing and readers
// never see half a file. Every change is on disk before the program ends
// normally (exit or return from main). Every read asks the file again, under
// the changes not yet written. Registered defaults live in this process's
// memory only and are never stored. Observers learn of changes made by any
// process through inotify.
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/core/reactive.hpp"

namespace platform {

// Bytes, kept apart from text.
struct DefaultsData {
    std::string bytes;
    bool operator==(const DefaultsData&) const = default;
};

using DefaultsValue = std::variant<bool, std::string, DefaultsData>;

class UserDefaults {
public:
    // The suite's name is a plain file name (no "/", not "." or "..");
    // anything else throws std::invalid_argument.
    explicit UserDefaults(const std::string& suiteName);

    // The program's own suite, named after its bundle identifier (or its
    // executable when it declares none); made on first use.
    static UserDefaults& standard();

    const std::string& suiteName() const;
    const std::filesystem::path& filePath() const;

    // The stored value, else the registered one.
    std::optional<DefaultsValue> object(const std::string& key) const;
    // False when absent or not a Boolean.
    bool boolForKey(const std::string& key) const;
    std::optional<std::string> stringForKey(const std::string& key) const;
    std::optional<std::string> dataForKey(const std::string& key) const;

    void set(const std::string& key, const DefaultsValue& value);
    void removeObject(const std::string& key);
    // Waits until every change made before it is on disk (or failed to be
    // written, and is no longer seen).
    void flush() const;

    // Adds to the registration domain of this suite in this process; stored
    // values still win.
    void registerDefaults(const std::map<std::string, DefaultsValue>& defaults);

    // Calls handler with boolForKey(key) at once, then on the main queue with
    // each new value, whichever process changed it.
    AnyCancellable observeBool(const std::string& key, std::function<void(bool)> handler) const;

    // The values (stored, else registered) of every key that starts with
    // keyPrefix: handed to handler at once, then again after each change of
    // them, whichever process made it. A change made through this process's
    // objects is handed over on the calling thread before set() or
    // removeObject() returns (and taken back on the suite's writer thread
    // when it cannot be written); another process's on the suite's watcher
    // thread. For a copy kept in memory: the handler must not use the suite.
    using Values = std::map<std::string, DefaultsValue>;
    AnyCancellable observeValues(const std::string& keyPrefix, std::function<void(const Values&)> handler) const;

    class Store;

private:
    std::shared_ptr<Store> store_;
};

}  // namespace platform
