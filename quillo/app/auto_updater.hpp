#pragma once
// The application's updater delegate. Its one decision is when to install:
// a ready update is not left waiting for the user to quit an application
// that rarely quits; it is installed once the user has been idle for more
// than a minute. It also marks a relaunch caused by an update, so the next
// launch does not open the Home window.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/task.hpp"
#include "platform/update/updater.hpp"
#include "quillo/shell/dependency_injector.hpp"

namespace quillo {

class ActivityMonitor;

class AutoUpdater : public platform::update::UpdaterDelegate,
                    public std::enable_shared_from_this<AutoUpdater> {
public:
    using FeedItem = platform::update::FeedItem;

    bool willInstallUpdateOnQuit(const FeedItem& item, std::function<void()> installNow) override;
    bool shouldRelaunchApplication() override;
    bool mayPerformUpdateCheck(std::optional<platform::ErrorObject>& error) override;
    void didFinishLoadingFeed(const platform::update::Feed& feed) override;
    void didFindValidUpdate(const FeedItem& item) override;
    void didNotFindUpdate(const platform::ErrorObject& error) override;
    void willDownloadUpdate(const FeedItem& item) override;
    void didDownloadUpdate(const FeedItem& item) override;
    void willInstallUpdate(const FeedItem& item) override;
    void didAbortWithError(const platform::ErrorObject& error) override;

    // The next check was asked for by the user: its outcome is handed to
    // `answer` once, in words ("Quillo is up to date", "Version X is
    // available" or why the check failed), on the updater's thread.
    void answerNextCheck(std::function<void(const std::string&)> answer);

    // Whether the package manager installed the running programs: an update
    // is then only announced. Asked once, never on the main thread.
    bool installedByPackageManager();
    // What it asks; by default, whether dpkg owns this program's file.
    std::function<bool()> askPackageManager;

    // The user must have been idle for more than this many minutes.
    const int inactivityThresholdInMinutes = 1;
    // Minutes between two looks at the idle condition.
    const int updateAttemptIntervalInMinutes = 1;

private:
    void installWhenIdle(const std::function<void()>& installNow);
    void answer(const std::string& text);

    Injected<ActivityMonitor> activityMonitor_;
    std::mutex mutex_;
    // The current install-when-idle wait.
    platform::Task<> task_;
    std::function<void(const std::string&)> answer_;
    std::optional<bool> installedByPackageManager_;
};

// The controller of this build: its feed, version and built-in key, the
// folder the running programs came from, and a relaunch that starts the new
// version once this process has ended and ends this one through
// `terminateApplication` (called on the main queue). The updater starts at
// once; its first check comes an hour later. The feed is the built-in
// address, or the one in QUILLO_UPDATE_FEED_URL.
constexpr const char* kFeedURLEnvironment = "QUILLO_UPDATE_FEED_URL";
std::unique_ptr<platform::update::UpdaterController> makeUpdaterController(
    std::shared_ptr<AutoUpdater> delegate, std::function<void()> terminateApplication);

}  // namespace quillo
