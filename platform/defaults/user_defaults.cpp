#include "platform/defaults/user_defaults.hpp"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/core/base64.hpp"
#include "platform/core/bundle.hpp"
#include "platform/core/logger.hpp"
#include "platform/core/user_folders.hpp"

namespace platform {

namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kFileName = "defaults.json";
constexpr const char* kTempPattern = ".defaults.json.XXXXXX";
// Data values are stored as {"base64": "..."} so they stay apart from text.
constexpr const char* kDataMember = "base64";

// Never destroyed: the last writes are made by exit handlers.
const Logger& logger() {
    static const auto* l = new Logger("platform", "defaults");
    return *l;
}

std::filesystem::path configHome() {
    if (auto config = platform::configHome()) return *config;
    return std::filesystem::temp_directory_path() / ".config";
}

void checkSuiteName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos) {
        throw std::invalid_argument("invalid defaults suite name: " + name);
    }
}

Json encode(const DefaultsValue& value) {
    if (auto* b = std::get_if<bool>(&value)) return *b;
    if (auto* s = std::get_if<std::string>(&value)) return *s;
    Json data = Json::object();
    data[kDataMember] = base64Encode(std::get<DefaultsData>(value).bytes);
    return data;
}

std::optional<DefaultsValue> decode(const Json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_string()) return value.get<std::string>();
    if (value.is_object() && value.size() == 1 && value.contains(kDataMember) && value[kDataMember].is_string()) {
        if (auto bytes = base64Decode(value[kDataMember].get<std::string>())) return DefaultsData{*bytes};
    }
    return std::nullopt;
}

struct FileContents {
    Json values = Json::object();
    bool corrupt = false;
};

FileContents readFile(const std::filesystem::path& path) {
    FileContents out;
    std::ifstream in(path, std::ios::binary);
    if (!in) return out;
    std::stringstream text;
    text << in.rdbuf();
    Json parsed = Json::parse(text.str(), nullptr, false);
    if (parsed.is_object()) {
        out.values = std::move(parsed);
    } else {
        out.corrupt = true;
    }
    return out;
}

bool writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Holds the suite's lock file exclusively while it exists.
class FileLock {
public:
    explicit FileLock(const std::filesystem::path& path)
        // A link planted in its place is refused, not followed.
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX) < 0) {
            if (errno != EINTR) {
                ::close(fd_);
                fd_ = -1;
                return;
            }
        }
    }
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the lock
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_;
};

}  // namespace

// One suite's file, registration domain and observers, shared by every
// UserDefaults object of that file in the process. Changes are written by a
// thread of the store's own, since a write may wait for another program's
// lock and for the disk; until a change is on disk, readers in this process
// see it over what the file holds.
class UserDefaults::Store : public std::enable_shared_from_this<UserDefaults::Store> {
public:
    Store(std::string suiteName, std::filesystem::path directory)
        : suiteName_(std::move(suiteName)), directory_(std::move(directory)), path_(directory_ / kFileName) {}

    ~Store() {
        if (writer_.joinable()) {
            {
                std::lock_guard lock(mutex_);
                stopWriter_ = true;
            }
            changed_.notify_all();
            writer_.join();  // the thread writes what is left first
        }
        if (watcher_.joinable()) {
            uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(wakeFd_, &one, sizeof one);
            watcher_.join();
        }
        if (inotifyFd_ >= 0) ::close(inotifyFd_);
        if (wakeFd_ >= 0) ::close(wakeFd_);
    }

    const std::string& suiteName() const { return suiteName_; }
    const std::filesystem::path& path() const { return path_; }

    std::optional<DefaultsValue> object(const std::string& key) {
        std::lock_guard lock(mutex_);
        return effectiveValue(readFile(path_), key);
    }

    bool boolValue(const std::string& key) { return asBool(object(key)); }

    // Seen at once in this process, written by the writer thread.
    void change(const std::string& key, const std::optional<DefaultsValue>& value) {
        {
            std::lock_guard lock(mutex_);
            unwritten_[key] = value;
            ++changesAsked_;
            if (!writer_.joinable()) writer_ = std::thread([this] { writeChanges(); });
        }
        changed_.notify_all();
        refresh();
    }

    // Returns once every change asked for before the call is on disk (or
    // its write failed).
    void flush() {
        std::unique_lock lock(mutex_);
        const uint64_t asked = changesAsked_;
        written_.wait(lock, [&] { return changesWritten_ >= asked; });
    }

    void registerDefaults(const std::map<std::string, DefaultsValue>& defaults) {
        {
            std::lock_guard lock(mutex_);
            for (const auto& [key, value] : defaults) registered_[key] = value;
        }
        refresh();
    }

    AnyCancellable observeBool(const std::string& key, std::function<void(bool)> handler) {
        startWatcher();
        std::unique_lock lock(mutex_);
        auto& observed = observed_[key];
        if (!observed) {
            // Read under the lock, so no refresh slips in between.
            observed = std::make_unique<Observed>();
            observed->last = asBool(effectiveValue(readFile(path_), key));
        }
        bool initial = observed->last;
        AnyCancellable subscription = observed->subject.sinkOnMain(handler);
        lock.unlock();
        handler(initial);
        return subscription;
    }

    AnyCancellable observeValues(const std::string& prefix, std::function<void(const Values&)> handler) {
        startWatcher();
        auto observer = std::make_shared<ValuesObserver>(ValuesObserver{prefix, {}, std::move(handler)});
        std::lock_guard lock(mutex_);
        // Read and handed over under the lock, so no refresh slips in between.
        observer->last = valuesWithPrefix(readFile(path_), prefix);
        observer->handler(observer->last);
        const uint64_t id = ++lastObserverId_;
        valuesObservers_.emplace(id, std::move(observer));
        return AnyCancellable([weak = weak_from_this(), id] {
            if (auto store = weak.lock()) {
                std::lock_guard lock(store->mutex_);
                store->valuesObservers_.erase(id);
            }
        });
    }

private:
    struct Observed {
        bool last = false;
        PassthroughSubject<bool> subject;
    };
    struct ValuesObserver {
        std::string prefix;
        Values last;
        std::function<void(const Values&)> handler;
    };

    static bool asBool(const std::optional<DefaultsValue>& value) {
        return value && std::holds_alternative<bool>(*value) && std::get<bool>(*value);
    }

    // A change not yet on disk, if there is one; the caller holds mutex_.
    const std::optional<DefaultsValue>* unwrittenValue(const std::string& key) const {
        if (auto it = unwritten_.find(key); it != unwritten_.end()) return &it->second;
        if (auto it = writing_.find(key); it != writing_.end()) return &it->second;
        return nullptr;
    }

    // The stored value, else the registered one; the caller holds mutex_.
    std::optional<DefaultsValue> effectiveValue(const FileContents& file, const std::string& key) const {
        if (auto* unwritten = unwrittenValue(key)) {
            if (*unwritten) return **unwritten;
        } else if (auto it = file.values.find(key); it != file.values.end()) {
            return decode(*it);
        }
        if (auto it = registered_.find(key); it != registered_.end()) return it->second;
        return std::nullopt;
    }

    // The effective values of the keys with the prefix; the caller holds
    // mutex_.
    Values valuesWithPrefix(const FileContents& file, const std::string& prefix) const {
        Values values;
        for (auto it = registered_.lower_bound(prefix); it != registered_.end() && it->first.starts_with(prefix); ++it) {
            values.insert(*it);
        }
        for (auto it = file.values.begin(); it != file.values.end(); ++it) {
            if (!it.key().starts_with(prefix) || unwrittenValue(it.key())) continue;
            values.erase(it.key());
            if (auto value = decode(*it)) values.emplace(it.key(), std::move(*value));
        }
        for (const auto* changes : {&writing_, &unwritten_}) {
            for (auto it = changes->lower_bound(prefix); it != changes->end() && it->first.starts_with(prefix); ++it) {
                const auto& [key, change] = *it;
                if (change) {
                    values.insert_or_assign(key, *change);
                } else if (auto registered = registered_.find(key); registered != registered_.end()) {
                    values.insert_or_assign(key, registered->second);
                } else {
                    values.erase(key);
                }
            }
        }
        return values;
    }

    // The suite's folder, private to the user when we make it.
    bool ensureDirectory() {
        std::error_code ec;
        if (std::filesystem::create_directories(directory_, ec)) {
            std::filesystem::permissions(directory_, std::filesystem::perms::owner_all, ec);
        }
        if (ec) {
            logger().error("defaults cannot create %{public}s: %{public}s", directory_.string(), ec.message());
            return false;
        }
        return true;
    }

    // The writer thread: writes the changes made meanwhile in one go, until
    // the store ends with nothing left to write.
    void writeChanges() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopWriter_ || !unwritten_.empty(); });
            if (unwritten_.empty()) return;
            writing_ = std::move(unwritten_);
            unwritten_.clear();
            const uint64_t asked = changesAsked_;
            lock.unlock();
            // Only this thread changes writing_, so it is read here unlocked.
            const bool written = writeToFile(writing_);
            lock.lock();
            writing_.clear();
            changesWritten_ = asked;
            written_.notify_all();
            if (!written) {
                // What could not be stored is not shown as stored.
                lock.unlock();
                refresh();
                lock.lock();
            }
        }
    }

    // Under the suite's lock: re-read, change, write a temporary file,
    // rename it into place.
    bool writeToFile(const std::map<std::string, std::optional<DefaultsValue>>& changes) {
        if (!ensureDirectory()) return false;
        FileLock lock(directory_ / (std::string(kFileName) + ".lock"));
        if (!lock.held()) {
            logger().error("defaults cannot lock %{public}s: %{public}s", path_.string(), std::strerror(errno));
            return false;
        }
        FileContents file = readFile(path_);
        if (file.corrupt) {
            // Keep what could not be read rather than write over it; when it
            // cannot be kept, nothing is written.
            std::string aside = path_.string() + ".corrupt";
            for (int n = 2; ::access(aside.c_str(), F_OK) == 0; ++n) {
                aside = path_.string() + ".corrupt-" + std::to_string(n);
            }
            if (::rename(path_.c_str(), aside.c_str()) != 0) {
                logger().error("defaults file %{public}s is not a JSON object and cannot be kept aside: %{public}s",
                               path_.string(), std::strerror(errno));
                return false;
            }
            logger().error("defaults file %{public}s is not a JSON object; kept as %{public}s", path_.string(), aside);
        }
        for (const auto& [key, value] : changes) {
            if (value) {
                file.values[key] = encode(*value);
            } else {
                file.values.erase(key);
            }
        }
        return writeAtomically(file.values.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
    }

    bool writeAtomically(const std::string& text) {
        std::string temp = (directory_ / kTempPattern).string();
        int fd = ::mkostemp(temp.data(), O_CLOEXEC);
        if (fd < 0) {
            logger().error("defaults cannot write %{public}s: %{public}s", path_.string(), std::strerror(errno));
            return false;
        }
        ::fchmod(fd, 0600);
        bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
        ok = ::close(fd) == 0 && ok;
        if (!ok || ::rename(temp.c_str(), path_.c_str()) != 0) {
            logger().error("defaults cannot write %{public}s: %{public}s", path_.string(), std::strerror(errno));
            ::unlink(temp.c_str());
            return false;
        }
        return true;
    }

    // Re-reads the observed keys and tells their observers of each change.
    void refresh() {
        std::lock_guard lock(mutex_);
        if (observed_.empty() && valuesObservers_.empty()) return;
        FileContents file = readFile(path_);
        for (auto& [key, observed] : observed_) {
            bool now = asBool(effectiveValue(file, key));
            if (now != observed->last) {
                observed->last = now;
                observed->subject.send(now);  // handlers only post to the main queue
            }
        }
        for (auto& [id, observer] : valuesObservers_) {
            Values now = valuesWithPrefix(file, observer->prefix);
            if (now != observer->last) {
                observer->last = std::move(now);
                observer->handler(observer->last);
            }
        }
    }

    void startWatcher() {
        std::lock_guard lock(mutex_);
        if (watcher_.joinable() || watchFailed_) return;
        ensureDirectory();
        inotifyFd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (inotifyFd_ < 0 || wakeFd_ < 0 ||
            ::inotify_add_watch(inotifyFd_, directory_.c_str(),
                                IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE) < 0) {
            logger().error("defaults cannot watch %{public}s: %{public}s", directory_.string(), std::strerror(errno));
            watchFailed_ = true;
            return;
        }
        watcher_ = std::thread([this] { watch(); });
    }

    // The watcher thread: waits for changes of the suite's file (or the
    // wake-up that ends it) and refreshes the observers.
    void watch() {
        alignas(inotify_event) char buffer[4096];
        pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            bool changed = false;
            ssize_t n;
            while ((n = ::read(inotifyFd_, buffer, sizeof buffer)) > 0) {
                for (char* p = buffer; p < buffer + n;) {
                    auto* event = reinterpret_cast<inotify_event*>(p);
                    if ((event->mask & IN_Q_OVERFLOW) || (event->len > 0 && std::strcmp(event->name, kFileName) == 0)) {
                        changed = true;
                    }
                    p += sizeof(inotify_event) + event->len;
                }
            }
            if (changed) refresh();
        }
    }

    const std::string suiteName_;
    const std::filesystem::path directory_;
    const std::filesystem::path path_;

    std::mutex mutex_;
    std::map<std::string, DefaultsValue> registered_;
    std::map<std::string, std::unique_ptr<Observed>> observed_;
    std::map<uint64_t, std::shared_ptr<ValuesObserver>> valuesObservers_;
    uint64_t lastObserverId_ = 0;

    // Changes not yet taken by the writer, and those it is writing; a key
    // without a value is removed.
    std::map<std::string, std::optional<DefaultsValue>> unwritten_;
    std::map<std::string, std::optional<DefaultsValue>> writing_;
    uint64_t changesAsked_ = 0;
    uint64_t changesWritten_ = 0;
    std::condition_variable changed_;
    std::condition_variable written_;
    bool stopWriter_ = false;
    std::thread writer_;

    std::thread watcher_;
    bool watchFailed_ = false;
    int inotifyFd_ = -1;
    int wakeFd_ = -1;
};

namespace {

// One store per file in the process, so every object of a suite shares its
// registration domain and its watcher.
// Never destroyed, like the process-wide defaults objects below: threads
// still running at exit may read their preferences.
std::mutex& storesMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::map<std::filesystem::path, std::weak_ptr<UserDefaults::Store>>& stores() {
    static auto* stores = new std::map<std::filesystem::path, std::weak_ptr<UserDefaults::Store>>;
    return *stores;
}

// However the program ends normally, what was set is on disk first.
void flushAllAtExit() {
    std::vector<std::shared_ptr<UserDefaults::Store>> live;
    {
        std::lock_guard lock(storesMutex());
        for (auto& [directory, store] : stores()) {
            if (auto alive = store.lock()) live.push_back(std::move(alive));
        }
    }
    for (auto& store : live) store->flush();
}

std::shared_ptr<UserDefaults::Store> storeFor(const std::string& suiteName) {
    static const bool flushesAtExit = [] {
        logger();  // made first, so it outlives the exit handler
        return std::atexit(flushAllAtExit) == 0;
    }();
    (void)flushesAtExit;
    auto directory = configHome() / suiteName;
    std::lock_guard lock(storesMutex());
    auto& slot = stores()[directory];
    if (auto existing = slot.lock()) return existing;
    auto store = std::make_shared<UserDefaults::Store>(suiteName, directory);
    slot = store;
    return store;
}

}  // namespace

UserDefaults::UserDefaults(const std::string& suiteName) {
    checkSuiteName(suiteName);
    store_ = storeFor(suiteName);
}

UserDefaults& UserDefaults::standard() {
    static auto* defaults = new UserDefaults(MainBundle::identifier().value_or(program_invocation_short_name));
    return *defaults;
}

const std::string& UserDefaults::suiteName() const { return store_->suiteName(); }

const std::filesystem::path& UserDefaults::filePath() const { return store_->path(); }

std::optional<DefaultsValue> UserDefaults::object(const std::string& key) const { return store_->object(key); }

bool UserDefaults::boolForKey(const std::string& key) const { return store_->boolValue(key); }

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
    auto value = object(key);
    if (value && std::holds_alternative<std::string>(*value)) return std::get<std::string>(*value);
    return std::nullopt;
}

std::optional<std::string> UserDefaults::dataForKey(const std::string& key) const {
    auto value = object(key);
    if (value && std::holds_alternative<DefaultsData>(*value)) return std::get<DefaultsData>(*value).bytes;
    return std::nullopt;
}

void UserDefaults::set(const std::string& key, const DefaultsValue& value) { store_->change(key, value); }

void UserDefaults::removeObject(const std::string& key) { store_->change(key, std::nullopt); }

void UserDefaults::flush() const { store_->flush(); }

void UserDefaults::registerDefaults(const std::map<std::string, DefaultsValue>& defaults) {
    store_->registerDefaults(defaults);
}

AnyCancellable UserDefaults::observeBool(const std::string& key, std::function<void(bool)> handler) const {
    return store_->observeBool(key, std::move(handler));
}

AnyCancellable UserDefaults::observeValues(const std::string& keyPrefix, std::function<void(const Values&)> handler) const {
    return store_->observeValues(keyPrefix, std::move(handler));
}

}  // namespace platform
