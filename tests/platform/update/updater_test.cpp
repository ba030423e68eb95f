#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <mutex>

#include "platform/core/base64.hpp"
#include "platform/core/logger.hpp"
#include "platform/core/manual_time.hpp"
#include "platform/update/updater.hpp"
#include "tests/fakes/loopback/loopback_server.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/xvfb.hpp"

namespace platform::update {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

// An Ed25519 key pair made for the test.
class SigningKey {
public:
    SigningKey() {
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(context);
        EVP_PKEY_keygen(context, &key_);
        EVP_PKEY_CTX_free(context);
    }
    ~SigningKey() { EVP_PKEY_free(key_); }

    std::array<unsigned char, 32> publicKey() const {
        std::array<unsigned char, 32> bytes{};
        size_t length = bytes.size();
        EVP_PKEY_get_raw_public_key(key_, bytes.data(), &length);
        return bytes;
    }

    // Base64 of the signature of the bytes.
    std::string sign(const std::string& bytes) const {
        unsigned char signature[64];
        size_t length = sizeof signature;
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key_);
        EVP_DigestSign(context, signature, &length, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        EVP_MD_CTX_free(context);
        return base64Encode(std::string(reinterpret_cast<char*>(signature), length));
    }

private:
    EVP_PKEY* key_ = nullptr;
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> folderListing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Writes down what the controller tells it, in order.
class RecordingDelegate : public UpdaterDelegate {
public:
    bool willInstallUpdateOnQuit(const FeedItem& item, std::function<void()> installNow) override {
        note("willInstallUpdateOnQuit " + item.version);
        std::lock_guard lock(mutex_);
        installNow_ = std::move(installNow);
        return true;
    }
    bool shouldRelaunchApplication() override {
        note("shouldRelaunchApplication");
        return true;
    }
    void didFinishLoadingFeed(const Feed&) override { note("didFinishLoadingFeed"); }
    void didFindValidUpdate(const FeedItem& item) override { note("didFindValidUpdate " + item.version); }
    void didNotFindUpdate(const ErrorObject& error) override {
        note("didNotFindUpdate " + error.userInfo.value(kNoUpdateReasonKey, std::string()));
    }
    void willDownloadUpdate(const FeedItem&) override { note("willDownloadUpdate"); }
    void didDownloadUpdate(const FeedItem&) override { note("didDownloadUpdate"); }
    void willInstallUpdate(const FeedItem&) override { note("willInstallUpdate"); }
    void didAbortWithError(const ErrorObject& error) override {
        note("didAbortWithError " + std::to_string(error.code));
        std::lock_guard lock(mutex_);
        lastError_ = error.localizedDescription();
    }
    std::string lastError() {
        std::lock_guard lock(mutex_);
        return lastError_;
    }

    std::vector<std::string> steps() {
        std::lock_guard lock(mutex_);
        return steps_;
    }
    std::function<void()> installNow() {
        std::lock_guard lock(mutex_);
        return installNow_;
    }

private:
    void note(std::string step) {
        std::lock_guard lock(mutex_);
        steps_.push_back(std::move(step));
    }
    std::mutex mutex_;
    std::vector<std::string> steps_;
    std::string lastError_;
    std::function<void()> installNow_;
};

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The programs of the running version.
        for (auto name : {"quillo", "halvane"}) writeFile(programs / name, std::string("old ") + name);
        // The archive of the new version.
        TempDir build;
        for (auto name : {"quillo", "halvane"}) writeFile(build / name, std::string("new ") + name);
        ASSERT_TRUE(testing_support::runProgram(
            "tar", {"-czf", (scratch / "update.tar.gz").string(), "-C", build.path().string(), "quillo", "halvane"}));
        archive = readFile(scratch / "update.tar.gz");

        server.http().Get("/feed.json", [this](const httplib::Request&, httplib::Response& res) {
            ++feedRequests;
            res.set_content(feed, "application/json");
        });
        server.http().Get("/update.tar.gz", [this](const httplib::Request&, httplib::Response& res) {
            ++archiveRequests;
            res.set_content(archive, "application/gzip");
        });
        server.start();
    }

    // The feed's length is the archive's own unless told otherwise.
    void serveFeed(const std::string& version, const std::string& signature,
                   std::optional<uint64_t> length = std::nullopt) {
        feed = nlohmann::json{{"items",
                               {{{"version", version},
                                 {"url", server.url("/update.tar.gz")},
                                 {"length", length.value_or(archive.size())},
                                 {"edSignature", signature}}}}}
                   .dump();
    }

    UpdaterSettings settings(std::optional<std::array<unsigned char, 32>> key) {
        UpdaterSettings s;
        s.feedURL = server.url("/feed.json");
        s.currentVersion = "1.2.0";
        s.publicKey = key;
        s.installFolder = programs.path();
        s.programs = {"quillo", "halvane"};
        s.relaunch = [this] { ++relaunches; };
        return s;
    }

    void check(UpdaterController& controller) {
        controller.checkForUpdates();
        controller.waitForCheck();
    }

    TempDir programs;
    TempDir scratch;
    std::string archive;
    std::string feed;
    std::atomic<int> feedRequests{0};
    std::atomic<int> archiveRequests{0};
    std::atomic<int> relaunches{0};
    fakes::LoopbackServer server;
    SigningKey appKey;
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

TEST_F(UpdaterTest, AVerifiedUpdateWaitsForTheDelegateThenReplacesTheProgramsAndRelaunches) {
    serveFeed("1.10.0", appKey.sign(archive));
    UpdaterController controller(settings(appKey.publicKey()), delegate);
    check(controller);
    EXPECT_EQ(delegate->steps(), (std::vector<std::string>{"didFinishLoadingFeed", "didFindValidUpdate 1.10.0",
                                                           "willDownloadUpdate", "didDownloadUpdate",
                                                           "willInstallUpdateOnQuit 1.10.0"}));
    EXPECT_EQ(readFile(programs / "quillo"), "old quillo");

    delegate->installNow()();
    EXPECT_EQ(readFile(programs / "quillo"), "new quillo");
    EXPECT_EQ(readFile(programs / "halvane"), "new halvane");
    EXPECT_EQ(folderListing(programs.path()), (std::vector<std::string>{"halvane", "quillo"}));
    EXPECT_EQ(relaunches, 1);
    auto steps = delegate->steps();
    EXPECT_EQ(std::vector<std::string>(steps.end() - 2, steps.end()),
              (std::vector<std::string>{"willInstallUpdate", "shouldRelaunchApplication"}));

    delegate->installNow()();
    EXPECT_EQ(relaunches, 1) << "an update installs once";
}

TEST_F(UpdaterTest, AnArchiveWhoseSignatureDoesNotVerifyInstallsNothingAndLeavesNoFile) {
    SigningKey stranger;
    for (const std::string& signature : {stranger.sign(archive), appKey.sign(archive + "tampered"),
                                         base64Encode(std::string(64, '\0'))}) {
        serveFeed("1.3.0", signature);
        UpdaterController controller(settings(appKey.publicKey()), delegate);
        check(controller);
        auto steps = delegate->steps();
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.back(), "didAbortWithError " + std::to_string(signatureInvalid));
        EXPECT_FALSE(delegate->installNow());
        controller.applicationWillTerminate();
        EXPECT_EQ(folderListing(programs.path()), (std::vector<std::string>{"halvane", "quillo"}));
        EXPECT_EQ(readFile(programs / "quillo"), "old quillo");
    }
    EXPECT_EQ(archiveRequests, 3);
    EXPECT_EQ(relaunches, 0);
}

TEST_F(UpdaterTest, AMalformedSignatureIsRefusedBeforeTheDownload) {
    for (const std::string& signature : {std::string(), std::string("not base64!"), base64Encode(std::string(63, 'x')),
                                         base64Encode(std::string(65, 'x'))}) {
        serveFeed("1.3.0", signature);
        UpdaterController controller(settings(appKey.publicKey()), delegate);
        check(controller);
        EXPECT_EQ(delegate->steps().back(), "didAbortWithError " + std::to_string(signatureInvalid)) << signature;
    }
    EXPECT_EQ(archiveRequests, 0);
    EXPECT_EQ(folderListing(programs.path()), (std::vector<std::string>{"halvane", "quillo"}));
}

// The size cap holds twice: over the length the feed states, the archive is
// never asked for; over the bytes that arrive, the download stops.
TEST_F(UpdaterTest, AnArchiveOverTheSizeCapIsRefusedAndOneAtItIsTaken) {
    struct Case {
        int64_t statedOverSize;  // the feed's length less the archive's
        int64_t capOverSize;
        bool taken;
        int requests;
    };
    const Case cases[] = {
        {0, -1, false, 0},   // stated one past the cap
        {-1, -1, false, 1},  // stated at the cap, one byte more arrives
        {-1, 0, true, 1},
        {0, 0, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "stated " << c.statedOverSize << " cap " << c.capOverSize);
        serveFeed("1.3.0", appKey.sign(archive), archive.size() + c.statedOverSize);
        auto s = settings(appKey.publicKey());
        s.maxArchiveBytes = archive.size() + c.capOverSize;
        auto recorder = std::make_shared<RecordingDelegate>();
        const int requestsBefore = archiveRequests;
        UpdaterController controller(s, recorder);
        check(controller);
        EXPECT_EQ(recorder->steps().back(), c.taken ? "willInstallUpdateOnQuit 1.3.0"
                                                    : "didAbortWithError " + std::to_string(downloadFailed));
        EXPECT_EQ(archiveRequests - requestsBefore, c.requests);
        if (!c.taken) {
            EXPECT_EQ(folderListing(programs.path()), (std::vector<std::string>{"halvane", "quillo"}));
        }
    }
}

TEST_F(UpdaterTest, WithoutAKeyOrAFolderOfOurOwnAnUpdateIsOnlyReported) {
    serveFeed("2.0", appKey.sign(archive));
    {
        UpdaterController controller(settings(std::nullopt), delegate);
        EXPECT_FALSE(controller.canInstall());
        check(controller);
    }
    {
        auto s = settings(appKey.publicKey());
        s.installFolder = programs / "missing";
        UpdaterController controller(s, delegate);
        EXPECT_FALSE(controller.canInstall());
        check(controller);
    }
    {
        // The package manager's files are its own to replace.
        auto s = settings(appKey.publicKey());
        s.installedByPackageManager = [] { return true; };
        UpdaterController controller(s, delegate);
        check(controller);
    }
    EXPECT_EQ(delegate->steps(), (std::vector<std::string>{"didFinishLoadingFeed", "didFindValidUpdate 2.0",
                                                           "didFinishLoadingFeed", "didFindValidUpdate 2.0",
                                                           "didFinishLoadingFeed", "didFindValidUpdate 2.0"}));
    EXPECT_EQ(archiveRequests, 0);
}

TEST_F(UpdaterTest, AFeedWithNothingNewerReportsWhy) {
    serveFeed("1.2.0", appKey.sign(archive));
    UpdaterController controller(settings(appKey.publicKey()), delegate);
    check(controller);
    EXPECT_EQ(delegate->steps(),
              (std::vector<std::string>{"didFinishLoadingFeed",
                                        "didNotFindUpdate The newest version in the feed is not newer than 1.2.0."}));
    feed = R"({"items": [{"version": 3}]})";
    check(controller);
    EXPECT_EQ(delegate->steps().back(), "didAbortWithError " + std::to_string(feedFailed));
    // The user reads a sentence; the parser's detail goes to the log.
    platform::LogCapture log;
    feed = "{no";
    check(controller);
    EXPECT_EQ(delegate->lastError(), "The update information could not be read.");
    EXPECT_TRUE(std::ranges::any_of(log.messages(), [](const std::string& m) {
        return m.starts_with("The update feed could not be read: ") && m.find("parse_error") != std::string::npos;
    }));
    EXPECT_EQ(archiveRequests, 0);
}

TEST_F(UpdaterTest, TheStartedUpdaterChecksAnHourAfterLaunchThenDaily) {
    ManualTime time;
    serveFeed("1.2.0", appKey.sign(archive));
    UpdaterController controller(settings(appKey.publicKey()), delegate);
    controller.startUpdater();
    time.advance(seconds(60 * 60 - 1));
    EXPECT_EQ(feedRequests, 0);
    time.advance(seconds(1));
    ASSERT_TRUE(time.runUntil([&] { return delegate->steps().size() == 2; }));
    time.advance(seconds(24 * 60 * 60));
    ASSERT_TRUE(time.runUntil([&] { return delegate->steps().size() == 4; }));
    EXPECT_EQ(feedRequests, 2);
}

TEST(UpdaterVersionTest, ComparesDottedNumbersFieldByField) {
    EXPECT_TRUE(UpdaterController::isNewer("1.10.0", "1.9.2"));
    EXPECT_TRUE(UpdaterController::isNewer("1.2.1", "1.2"));
    EXPECT_FALSE(UpdaterController::isNewer("1.2.0", "1.2"));
    EXPECT_FALSE(UpdaterController::isNewer("0.9", "1.0"));
}

// A build carries its commit count after the release: "0.1.0+<n>".
TEST(UpdaterVersionTest, ABuildNumberComparesAfterTheRelease) {
    EXPECT_TRUE(UpdaterController::isNewer("0.1.0+12", "0.1.0+9"));
    EXPECT_TRUE(UpdaterController::isNewer("0.1.0+1", "0.1.0"));
    EXPECT_FALSE(UpdaterController::isNewer("0.1.0+9", "0.1.0+12"));
    EXPECT_FALSE(UpdaterController::isNewer("0.1.0+9", "0.1.0+9"));
    EXPECT_FALSE(UpdaterController::isNewer("1.2+30", "1.2.1+4")) << "the release counts first";
    EXPECT_TRUE(UpdaterController::isNewer("1.2.1+4", "1.2+30"));
}

}  // namespace
}  // namespace platform::update
