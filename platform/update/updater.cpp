#include "platform/update/updater.hpp"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <optional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/core/base64.hpp"
#include "platform/core/logger.hpp"
#include "platform/core/shared_library.hpp"
#include "platform/core/task.hpp"
#include "platform/core/uuid.hpp"
#include "platform/net/http.hpp"
#include "platform/process/process.hpp"

namespace platform::update {

namespace fs = std::filesystem;

namespace {

// Names of what the updater writes in the program folder before renaming.
const std::string kTemporaryPrefix = ".update-";

const Logger& log() {
    static const Logger logger("com.tollwick.vrex.platform", "update");
    return logger;
}

ErrorObject errorObject(ErrorCode code, const std::string& description) {
    return ErrorObject(kErrorDomain, code, description);
}

void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

std::vector<uint64_t> versionFields(const std::string& version) {
    std::vector<uint64_t> fields;
    std::istringstream in(version);
    for (std::string field; std::getline(in, field, '.');) {
        uint64_t value = 0;
        for (char c : field) {
            if (c < '0' || c > '9') break;
            value = value * 10 + uint64_t(c - '0');
        }
        fields.push_back(value);
    }
    return fields;
}

// A version is shown to the user as the feed gives it: only a version
// number (a build suffix included) is taken, never a sentence.
bool isVersionNumber(const std::string& version) {
    constexpr std::string_view kMarks = ".+~-";
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    auto isLetter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    return !version.empty() && version.size() <= 32 && isDigit(version.front()) &&
           std::all_of(version.begin(), version.end(), [&](char c) {
               return isDigit(c) || isLetter(c) || kMarks.find(c) != std::string_view::npos;
           });
}

const char* const kUnreadableFeedText = "The update information could not be read.";

Feed parseFeed(const std::string& body) {
    auto json = nlohmann::json::parse(body);
    Feed feed;
    for (const auto& item : json.at("items")) {
        feed.items.push_back({item.at("version").get<std::string>(), item.at("url").get<std::string>(),
                              item.at("length").get<uint64_t>(), item.at("edSignature").get<std::string>()});
        if (!isVersionNumber(feed.items.back().version)) {
            log().error("The update feed could not be read: a version is not a version number");
            throw Error(kErrorDomain, feedFailed, kUnreadableFeedText);
        }
    }
    return feed;
}

// libcrypto, loaded when an update is first verified: Quillo starts
// without it. Nothing when it cannot be loaded.
struct Ed25519 {
    decltype(&EVP_PKEY_new_raw_public_key) newRawPublicKey;
    decltype(&EVP_PKEY_free) freeKey;
    decltype(&EVP_MD_CTX_new) newContext;
    decltype(&EVP_MD_CTX_free) freeContext;
    decltype(&EVP_DigestVerifyInit) verifyInit;
    decltype(&EVP_DigestVerify) verify;

    static const Ed25519* load() {
        static const std::optional<Ed25519> loaded = []() -> std::optional<Ed25519> {
            SharedLibrary library("libcrypto.so.3");
            Ed25519 f{};
            if (library.find("EVP_PKEY_new_raw_public_key", f.newRawPublicKey) &&
                library.find("EVP_PKEY_free", f.freeKey) && library.find("EVP_MD_CTX_new", f.newContext) &&
                library.find("EVP_MD_CTX_free", f.freeContext) &&
                library.find("EVP_DigestVerifyInit", f.verifyInit) && library.find("EVP_DigestVerify", f.verify))
                return f;
            log().error("Updates cannot be verified: %{public}s", library.error());
            return std::nullopt;
        }();
        return loaded ? &*loaded : nullptr;
    }
};

bool verifySignature(const std::array<unsigned char, 32>& publicKey, const std::string& message,
                     const std::string& signature) {
    const Ed25519* crypto = Ed25519::load();
    if (!crypto) return false;
    EVP_PKEY* key = crypto->newRawPublicKey(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size());
    if (!key) return false;
    EVP_MD_CTX* context = crypto->newContext();
    bool valid = context && crypto->verifyInit(context, nullptr, nullptr, nullptr, key) == 1 &&
                 crypto->verify(context, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                                reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
    crypto->freeContext(context);
    crypto->freeKey(key);
    return valid;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

}  // namespace

struct UpdaterController::Core : std::enable_shared_from_this<Core> {
    struct Ready {
        FeedItem item;
        fs::path archive;
    };

    UpdaterSettings settings;
    std::shared_ptr<UpdaterDelegate> delegate;
    std::mutex mutex;
    Task<> checkTask;
    Task<> scheduleTask;
    std::optional<Ready> ready;
    bool checking = false;
    bool installing = false;

    ~Core() {
        if (ready) removeQuietly(ready->archive);
    }

    bool folderIsOurs() const {
        struct stat info {};
        if (::lstat(settings.installFolder.c_str(), &info) != 0) return false;
        return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && ::access(settings.installFolder.c_str(), W_OK) == 0;
    }

    bool canInstall() const { return settings.publicKey.has_value() && folderIsOurs(); }

    // One check at a time, and none while an update waits or installs.
    void check() {
        {
            std::lock_guard lock(mutex);
            if (checking || ready || installing) return;
            checking = true;
        }
        checkOnce();
        std::lock_guard lock(mutex);
        checking = false;
    }

    // Files of an earlier run that ended before it installed.
    void removeLeftovers() {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(settings.installFolder, error)) {
            if (entry.path().filename().string().starts_with(kTemporaryPrefix)) removeQuietly(entry.path());
        }
    }

    void checkOnce() {
        std::optional<ErrorObject> refusal;
        if (!delegate->mayPerformUpdateCheck(refusal)) {
            if (refusal) delegate->didAbortWithError(*refusal);
            return;
        }
        Feed feed;
        try {
            net::Request request;
            request.url = settings.feedURL;
            request.maxResponseBytes = 1 << 20;
            // What the feed says is shown to the user: it is read from its
            // own origin only, never from wherever a redirect points.
            request.staysInItsOrigin = true;
            auto reply = net::fetch(request);
            if (const auto& elsewhere = reply.response.declinedRedirect) {
                log().error("The update feed redirected to %{public}s, which is not followed", *elsewhere);
                throw Error(kErrorDomain, feedFailed,
                            "The update feed redirected to another address, which is not followed.");
            }
            if (reply.response.statusCode != 200) {
                throw Error(kErrorDomain, feedFailed,
                            "The update feed answered with status " + std::to_string(reply.response.statusCode) + ".");
            }
            try {
                feed = parseFeed(reply.body);
            } catch (const nlohmann::json::exception& e) {
                log().error("The update feed could not be read: %{public}s", e.what());
                throw Error(kErrorDomain, feedFailed, kUnreadableFeedText);
            }
        } catch (const Error& e) {
            delegate->didAbortWithError(e.object());
            return;
        }
        delegate->didFinishLoadingFeed(feed);

        const FeedItem* latest = nullptr;
        for (const auto& item : feed.items) {
            if (!latest || isNewer(item.version, latest->version)) latest = &item;
        }
        if (!latest || !isNewer(latest->version, settings.currentVersion)) {
            ErrorObject error = errorObject(noUpdate, "You're up to date!");
            if (latest) error.userInfo[kLatestFeedItemKey] = {{"version", latest->version}};
            error.userInfo[kNoUpdateReasonKey] =
                latest ? "The newest version in the feed is not newer than " + settings.currentVersion + "."
                       : std::string("The update feed lists no version.");
            delegate->didNotFindUpdate(error);
            return;
        }
        const FeedItem item = *latest;
        delegate->didFindValidUpdate(item);
        if (!canInstall() || (settings.installedByPackageManager && settings.installedByPackageManager())) {
            log().info("Update %{public}s is available; it is not installed here (%{public}s)", item.version,
                       !settings.publicKey ? "no update key is built in"
                       : canInstall()      ? "the package manager installed the programs"
                                           : "the program folder is not the user's own and writable");
            return;
        }

        removeLeftovers();
        delegate->willDownloadUpdate(item);
        fs::path archive;
        try {
            archive = download(item);
        } catch (const Error& e) {
            delegate->didAbortWithError(e.object());
            return;
        }
        delegate->didDownloadUpdate(item);
        {
            std::lock_guard lock(mutex);
            ready = Ready{item, archive};
        }
        std::weak_ptr<Core> weak = weak_from_this();
        bool delegateInstalls = delegate->willInstallUpdateOnQuit(item, [weak] {
            if (auto core = weak.lock()) core->install();
        });
        if (!delegateInstalls) log().info("Update %{public}s will be installed when the application quits", item.version);
    }

    // The archive under a temporary name in the install folder, verified.
    fs::path download(const FeedItem& item) {
        if (item.length > settings.maxArchiveBytes) {
            throw Error(kErrorDomain, downloadFailed, "The update is larger than allowed.");
        }
        auto signature = base64Decode(item.edSignature);
        if (!signature || signature->size() != 64) {
            throw Error(kErrorDomain, signatureInvalid, "The update's signature is malformed.");
        }
        const fs::path archive = settings.installFolder / (kTemporaryPrefix + Uuid::random().uuidString() + ".partial");
        try {
            net::Request request;
            request.url = item.url;
            request.maxResponseBytes = settings.maxArchiveBytes;
            auto response = net::download(request, archive);
            if (response.statusCode != 200) {
                throw Error(kErrorDomain, downloadFailed,
                            "The update download answered with status " + std::to_string(response.statusCode) + ".");
            }
            if (!verifySignature(*settings.publicKey, readFile(archive), *signature)) {
                log().error("The update %{public}s does not carry a valid signature; it is not installed", item.version);
                throw Error(kErrorDomain, signatureInvalid, "The update is not signed by the application's key.");
            }
        } catch (const Error& e) {
            removeQuietly(archive);
            if (e.domain() == kErrorDomain) throw;
            throw Error(kErrorDomain, downloadFailed, "The update could not be downloaded: " + std::string(e.what()));
        } catch (...) {
            removeQuietly(archive);
            throw;
        }
        return archive;
    }

    void install() {
        std::optional<Ready> taken;
        {
            std::lock_guard lock(mutex);
            if (!ready || installing) return;
            installing = true;
            taken = std::move(ready);
            ready.reset();
        }
        delegate->willInstallUpdate(taken->item);
        try {
            installArchive(*taken);
        } catch (const std::exception& e) {
            removeQuietly(taken->archive);
            {
                std::lock_guard lock(mutex);
                installing = false;
            }
            delegate->didAbortWithError(
                errorObject(installFailed, std::string("The update could not be installed: ") + e.what()));
            return;
        }
        removeQuietly(taken->archive);
        log().info("Update %{public}s installed", taken->item.version);
        if (delegate->shouldRelaunchApplication() && settings.relaunch) settings.relaunch();
    }

    // Unpacks beside the programs, then renames each into place.
    void installArchive(const Ready& ready) {
        const fs::path unpacked = settings.installFolder / (kTemporaryPrefix + Uuid::random().uuidString() + ".unpacked");
        fs::create_directory(unpacked);
        struct Cleanup {
            fs::path path;
            ~Cleanup() { removeQuietly(path); }
        } cleanup{unpacked};
        std::string errors;
        Process tar;
        tar.setExecutable("/bin/tar");
        tar.setArguments({"-xzf", ready.archive.string(), "-C", unpacked.string(), "--no-same-owner", "--"});
        tar.setStandardInput(Process::Stream::null);
        tar.setStandardOutput(Process::Stream::null);
        tar.setStandardError(Process::Stream::pipe);
        tar.setStandardErrorHandler([&](std::string_view chunk) { errors += chunk; });
        tar.launch();
        auto end = tar.waitUntilExit();
        if (end.reason != Process::TerminationReason::exit || end.status != 0) {
            throw std::runtime_error("tar failed: " + errors);
        }
        for (const auto& name : settings.programs) {
            if (!fs::is_regular_file(fs::symlink_status(unpacked / name))) {
                throw std::runtime_error("the archive holds no program " + name);
            }
        }
        for (const auto& name : settings.programs) {
            fs::permissions(unpacked / name, fs::perms(0755));
            fs::rename(unpacked / name, settings.installFolder / name);
        }
    }
};

UpdaterController::UpdaterController(UpdaterSettings settings, std::shared_ptr<UpdaterDelegate> delegate)
    : core_(std::make_shared<Core>()) {
    core_->settings = std::move(settings);
    core_->delegate = std::move(delegate);
}

UpdaterController::~UpdaterController() {
    std::lock_guard lock(core_->mutex);
    core_->scheduleTask.cancel();
    core_->checkTask.cancel();
}

void UpdaterController::startUpdater() {
    std::weak_ptr<Core> weak = core_;
    std::lock_guard lock(core_->mutex);
    Duration delay = core_->settings.firstCheckDelay;
    Duration interval = core_->settings.checkInterval;
    core_->scheduleTask = Task<>::run([weak, delay, interval] {
        if (!sleepFor(delay)) return;
        do {
            if (auto core = weak.lock()) core->check();
        } while (sleepFor(interval));
    });
}

void UpdaterController::checkForUpdates() {
    std::shared_ptr<Core> core = core_;
    std::lock_guard lock(core_->mutex);
    if (core_->checkTask.valid() && !core_->checkTask.isFinished()) return;
    core_->checkTask = Task<>::run([core] { core->check(); });
}

void UpdaterController::waitForCheck() {
    Task<> task;
    {
        std::lock_guard lock(core_->mutex);
        task = core_->checkTask;
    }
    task.wait();
}

void UpdaterController::applicationWillTerminate() { core_->install(); }

bool UpdaterController::canInstall() const { return core_->canInstall(); }

std::optional<std::array<unsigned char, 32>> UpdaterController::decodePublicKey(const std::string& base64) {
    auto bytes = base64Decode(base64);
    if (!bytes || bytes->size() != 32) return std::nullopt;
    std::array<unsigned char, 32> key{};
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

bool UpdaterController::isNewer(const std::string& candidate, const std::string& current) {
    // The release's dotted numbers first, then the build's after a '+'.
    auto fieldsOf = [](const std::string& version, bool build) {
        const auto plus = version.find('+');
        if (build) return plus == std::string::npos ? std::vector<uint64_t>{} : versionFields(version.substr(plus + 1));
        return versionFields(version.substr(0, plus));
    };
    for (bool build : {false, true}) {
        auto a = fieldsOf(candidate, build);
        auto b = fieldsOf(current, build);
        a.resize(std::max(a.size(), b.size()));
        b.resize(a.size());
        if (a != b) return a > b;
    }
    return false;
}

}  // namespace platform::update
