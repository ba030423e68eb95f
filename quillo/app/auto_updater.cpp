#include "quillo/app/auto_updater.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/core/error.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/process/process.hpp"
#include "quillo/xcode/activity_monitor.hpp"
#include "shared/log_categories.hpp"
#include "shared/preferences.hpp"

namespace quillo {

using platform::update::FeedItem;

namespace {

bool dpkgOwnsThisProgram() {
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return false;
    try {
        platform::Process query;
        query.setExecutable("/usr/bin/dpkg-query");
        query.setArguments({"--search", program.string()});
        query.setStandardInput(platform::Process::Stream::null);
        query.setStandardOutput(platform::Process::Stream::null);
        query.setStandardError(platform::Process::Stream::null);
        query.launch();
        return query.waitUntilExit().status == 0;
    } catch (const platform::Error&) {
        return false;  // no dpkg here
    }
}

}  // namespace

bool AutoUpdater::willInstallUpdateOnQuit(const FeedItem& item, std::function<void()> installNow) {
    log::updater().info("AutoUpdater willInstallUpdateOnQuit %{public}s", item.version);
    std::lock_guard lock(mutex_);
    task_.cancel();
    std::weak_ptr<AutoUpdater> weak = weak_from_this();
    task_ = platform::Task<>::run([weak, installNow = std::move(installNow)] {
        if (auto self = weak.lock()) self->installWhenIdle(installNow);
    });
    return true;
}

void AutoUpdater::installWhenIdle(const std::function<void()>& installNow) {
    const double threshold = inactivityThresholdInMinutes * 60.0;
    const auto interval = platform::seconds(updateAttemptIntervalInMinutes * 60.0);
    for (;;) {
        if (platform::isCancelled()) return;
        if (activityMonitor_->idleTime() > threshold) {
            log::updater().info("AutoUpdater inactivityThreshold requirement met. Now installing.");
            installNow();
            std::lock_guard lock(mutex_);
            task_.cancel();
            return;
        }
        log::updater().info("AutoUpdater inactivityThreshold requirement not met. Postponing install.");
        platform::sleepFor(interval);
    }
}

bool AutoUpdater::shouldRelaunchApplication() {
    log::updater().info("AutoUpdater shouldRelaunchApplication");
    Preferences::setDidAutoUpdaterJustRelaunch(true);
    return true;
}

bool AutoUpdater::mayPerformUpdateCheck(std::optional<platform::ErrorObject>&) {
    log::updater().info("AutoUpdater mayPerformUpdateCheck");
    return true;
}

void AutoUpdater::didFinishLoadingFeed(const platform::update::Feed&) {
    log::updater().info("AutoUpdater didFinishLoadingFeed");
}

void AutoUpdater::answerNextCheck(std::function<void(const std::string&)> answer) {
    std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
}

void AutoUpdater::answer(const std::string& text) {
    std::function<void(const std::string&)> answer;
    {
        std::lock_guard lock(mutex_);
        answer.swap(answer_);
    }
    if (answer) answer(text);
}

void AutoUpdater::didFindValidUpdate(const FeedItem& item) {
    log::updater().info("AutoUpdater didFindValidUpdate %{public}s", item.version);
    answer("Version " + item.version + " is available" +
           (installedByPackageManager() ? ". Your package manager installs it." : ""));
}

bool AutoUpdater::installedByPackageManager() {
    std::lock_guard lock(mutex_);
    if (!installedByPackageManager_) installedByPackageManager_ = askPackageManager ? askPackageManager() : dpkgOwnsThisProgram();
    return *installedByPackageManager_;
}

void AutoUpdater::didNotFindUpdate(const platform::ErrorObject& error) {
    log::updater().info("AutoUpdater didNotFindUpdate %{public}s", error.localizedDescription());
    const auto& info = error.userInfo;
    if (auto it = info.find(platform::update::kLatestFeedItemKey); it != info.end() && it->is_object()) {
        log::updater().info("AutoUpdater latest feed item version %{public}s", it->value("version", std::string()));
    }
    if (auto it = info.find(platform::update::kNoUpdateReasonKey); it != info.end() && it->is_string()) {
        log::updater().info("AutoUpdater no update reason %{public}s", it->get<std::string>());
    }
    answer("Quillo is up to date");
}

void AutoUpdater::willDownloadUpdate(const FeedItem& item) {
    log::updater().info("AutoUpdater willDownloadUpdate %{public}s", item.version);
}

void AutoUpdater::didDownloadUpdate(const FeedItem& item) {
    log::updater().info("AutoUpdater didDownloadUpdate %{public}s", item.version);
}

void AutoUpdater::willInstallUpdate(const FeedItem& item) {
    log::updater().info("AutoUpdater willInstallUpdate %{public}s", item.version);
}

void AutoUpdater::didAbortWithError(const platform::ErrorObject& error) {
    log::updater().info("AutoUpdater didAbortWithError %{public}s", error.description());
    // The transport's detail stays in the log.
    answer(error.domain == "NSURLErrorDomain" ? std::string("Could not check for updates. Check your connection.")
                                              : "Could not check for updates. " + error.localizedDescription());
}

std::unique_ptr<platform::update::UpdaterController> makeUpdaterController(
    std::shared_ptr<AutoUpdater> delegate, std::function<void()> terminateApplication) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    platform::update::UpdaterSettings settings;
    // Tests and trials move the feed to a server on this machine.
    const char* feed = std::getenv(kFeedURLEnvironment);
    settings.feedURL = feed && *feed ? feed : QUILLO_UPDATE_FEED_URL;
    settings.currentVersion = QUILLO_VERSION;
    settings.publicKey = platform::update::UpdaterController::decodePublicKey(QUILLO_UPDATE_PUBLIC_KEY);
    settings.installFolder = executable.parent_path();
    settings.programs = {"quillo", "halvane", "quillo-extension"};
    settings.installedByPackageManager = [weak = std::weak_ptr<AutoUpdater>(delegate)] {
        auto self = weak.lock();
        return self && self->installedByPackageManager();
    };
    settings.relaunch = [executable, terminateApplication = std::move(terminateApplication)] {
        // The new quillo starts once this one has gone, so it does not find
        // this one running; its launch registers, and so restarts, the service.
        platform::Process waiter;
        waiter.setExecutable("/bin/sh");
        waiter.setArguments({"-c", "while kill -0 \"$1\" 2>/dev/null; do sleep 0.1; done; exec \"$2\"", "sh",
                             std::to_string(::getpid()), executable.string()});
        waiter.setStandardInput(platform::Process::Stream::null);
        waiter.launch();
        platform::MainQueue::async(terminateApplication);
    };
    auto controller = std::make_unique<platform::update::UpdaterController>(std::move(settings), std::move(delegate));
    controller->startUpdater();
    return controller;
}

}  // namespace quillo
