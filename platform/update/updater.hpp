#pragma once
// platform/update: the software-update feed and signature-checked installs.
//
// Software update: an updater controller reads a JSON update feed, downloads
// a newer archive, checks its Ed25519 signature against the public key built
// into the application, and replaces the programs in the folder the running
// application was started from. Each step is reported to an updater
// delegate, which may take charge of when the ready update is installed.
//
// Downloaded code is handled as the system handles any: https only (plain
// http only to loopback test servers, the network layer's rule), status 200,
// a size cap, a temporary name in the target folder, and an atomic rename
// into place. Without a public key, or when the folder is not the user's own
// and writable, the controller only reports that an update exists.
//
// The feed: {"items": [{"version": "1.2.0", "url": "https://...tar.gz",
// "length": 1234, "edSignature": "<base64 of the 64-byte signature>"}]}.
// The archive is a gzip'd tar holding the programs at its top level.
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/error.hpp"
#include "platform/core/clock.hpp"

namespace platform::update {

struct FeedItem {
    std::string version;
    std::string url;
    uint64_t length = 0;
    std::string edSignature;
};

struct Feed {
    std::vector<FeedItem> items;
};

// The domain of the errors the controller reports, and the keys of their
// user information.
inline constexpr const char* kErrorDomain = "UpdaterErrorDomain";
// For "no update found": the newest item of the feed (object with "version").
inline constexpr const char* kLatestFeedItemKey = "UpdaterLatestFeedItem";
// For "no update found": why, as text.
inline constexpr const char* kNoUpdateReasonKey = "UpdaterNoUpdateReason";

enum ErrorCode : int64_t {
    noUpdate = 1001,
    feedFailed = 2001,
    downloadFailed = 2002,
    signatureInvalid = 3001,
    installFailed = 4001,
};

// Every call comes from the controller's own worker thread.
class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;
    // A verified update waits. Answer true to take charge of installing it by
    // calling `installNow` (from any thread) when it suits; false installs it
    // when the application quits.
    virtual bool willInstallUpdateOnQuit(const FeedItem& /*item*/, std::function<void()> /*installNow*/) {
        return false;
    }
    virtual bool shouldRelaunchApplication() { return true; }
    // False, with an error or none, skips the check.
    virtual bool mayPerformUpdateCheck(std::optional<ErrorObject>& /*error*/) { return true; }
    virtual void didFinishLoadingFeed(const Feed& /*feed*/) {}
    virtual void didFindValidUpdate(const FeedItem& /*item*/) {}
    virtual void didNotFindUpdate(const ErrorObject& /*error*/) {}
    virtual void willDownloadUpdate(const FeedItem& /*item*/) {}
    virtual void didDownloadUpdate(const FeedItem& /*item*/) {}
    virtual void willInstallUpdate(const FeedItem& /*item*/) {}
    virtual void didAbortWithError(const ErrorObject& /*error*/) {}
};

struct UpdaterSettings {
    std::string feedURL;
    std::string currentVersion;
    // The raw 32-byte Ed25519 public key; nothing means report only.
    std::optional<std::array<unsigned char, 32>> publicKey;
    // Where the running programs are, and which of them an update replaces.
    std::filesystem::path installFolder;
    std::vector<std::string> programs;
    uint64_t maxArchiveBytes = 256ull << 20;
    // The first scheduled check waits a while, so a launch never waits on
    // the network; later ones follow once per interval.
    Duration firstCheckDelay = seconds(60 * 60);
    Duration checkInterval = seconds(24 * 60 * 60);
    // Starts the new version once this one has ended, and ends this one.
    std::function<void()> relaunch;
    // True when the package manager installed the programs: they are never
    // replaced. Asked on the updater's thread; nothing: never.
    std::function<bool()> installedByPackageManager;
};

class UpdaterController {
public:
    UpdaterController(UpdaterSettings settings, std::shared_ptr<UpdaterDelegate> delegate);
    ~UpdaterController();
    UpdaterController(const UpdaterController&) = delete;
    UpdaterController& operator=(const UpdaterController&) = delete;

    // Checks after the first delay, then once per interval, until destroyed.
    void startUpdater();
    // One check in the background (the menu's "Check for Updates...").
    void checkForUpdates();
    // The application quits: installs a verified update nobody took charge of.
    void applicationWillTerminate();

    // Whether updates can be installed here, not only reported.
    bool canInstall() const;

    // The public key from its base64 text; nothing for an empty or bad one.
    static std::optional<std::array<unsigned char, 32>> decodePublicKey(const std::string& base64);
    // "1.10.0" > "1.9.2": dotted numbers compared field by field, then the
    // build's number after a '+': "0.1.0+12" > "0.1.0+9" > "0.1.0".
    static bool isNewer(const std::string& candidate, const std::string& current);

    // Waits for the check in flight (tests).
    void waitForCheck();

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace platform::update
