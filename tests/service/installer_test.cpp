#include "service/codeium_installer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>

#include "platform/core/logger.hpp"
#include "platform/core/manual_time.hpp"
#include "platform/net/http.hpp"
#include "platform/process/process.hpp"
#include "tests/fakes/download_server/download_server.hpp"
#include "tests/service/fake_language_server.hpp"
#include "tests/support/scratch.hpp"

namespace quillo {
namespace {

namespace fs = std::filesystem;
using Mode = fakes::DownloadServer::Mode;

struct InstallerTest : testing::Test {
    platform::ManualTime time;
    testing_support::TempDir dir;
    fakes::DownloadServer site{testing_fakes::fakeLanguageServer()};
    fs::path support = dir / "Codeium";

    CodeiumInstaller installer(std::optional<std::string> sha256 = std::nullopt, std::string host = {}) {
        CodeiumInstaller::Settings settings{host.empty() ? site.baseUrl() : host, support, "x64", sha256};
        // Room for the fake server, not for what the bomb unpacks to.
        settings.maxUnpackedBytes = fs::file_size(testing_fakes::fakeLanguageServer()) + (1 << 20);
        settings.timeLimit = platform::seconds(30);
        return CodeiumInstaller(settings);
    }
    // Runs an installer operation in a task, as the service does.
    void run(const std::function<void()>& operation) { platform::Task<>::run(operation).value(); }
    std::string sha256OfDownload() {
        fs::path file = dir / "download.gz";
        std::ofstream(file, std::ios::binary) << site.gzipBytes();
        std::string digest;
        platform::Process sum;
        sum.setExecutable("/usr/bin/sha256sum");
        sum.setArguments({file.string()});
        sum.setStandardOutput(platform::Process::Stream::pipe);
        sum.setStandardOutputHandler([&](std::string_view c) { digest += c; });
        sum.launch();
        sum.waitUntilExit();
        return digest.substr(0, 64);
    }
    bool nothingInstalled() { return !fs::exists(support / "server") && !fs::exists(support / "version"); }
};

TEST_F(InstallerTest, installsTheReleaseForThisVersionAndProcessor) {
    auto inst = installer();
    EXPECT_FALSE(inst.installedExecutableURL());
    run([&] { inst.installIfNeeded(); });
    ASSERT_EQ(inst.installedExecutableURL(), support / "server");
    EXPECT_EQ(site.requestedPaths(),
              std::vector<std::string>{"/Exafunction/codeium/releases/download/language-server-v1.6.6/language_server_linux_x64.gz"});
    struct stat st {};
    ASSERT_EQ(::stat((support / "server").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    std::ifstream version(support / "version");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(version), {}), "1.6.6");
    EXPECT_EQ(fs::file_size(support / "server"), fs::file_size(testing_fakes::fakeLanguageServer()));
    // Only the executable and the version file remain.
    EXPECT_EQ(std::distance(fs::directory_iterator(support), fs::directory_iterator()), 2);
    // Installed: no second download.
    run([&] { inst.installIfNeeded(); });
    EXPECT_EQ(site.requestedPaths().size(), 1u);
}

TEST_F(InstallerTest, aStaleVersionIsReplaced) {
    testing_fakes::preinstall(support);
    std::ofstream(support / "version") << "1.0.0";
    auto inst = installer();
    EXPECT_FALSE(inst.installedExecutableURL());
    run([&] { inst.installIfNeeded(); });
    EXPECT_TRUE(inst.installedExecutableURL());
}

TEST_F(InstallerTest, followsARedirect) {
    site.setMode(Mode::redirect);
    auto inst = installer();
    run([&] { inst.install(); });
    EXPECT_TRUE(inst.installedExecutableURL());
    EXPECT_EQ(site.requestedPaths().size(), 2u);
}

TEST_F(InstallerTest, badDownloadsInstallNothing) {
    struct Case {
        Mode mode;
        const char* domain;
        // What unpacks too large or is no program for this machine: the
        // install's own refusal, with nothing half-written left beside it.
        std::optional<InstallError::Case> refusal;
    };
    for (auto [mode, domain, refusal] :
         {Case{Mode::notFound, InstallError::kDomain, std::nullopt},
          Case{Mode::notGzip, "ExtractGZError", std::nullopt},
          Case{Mode::truncated, "ExtractGZError", std::nullopt},
          Case{Mode::trailingGarbage, "ExtractGZError", std::nullopt},
          Case{Mode::bomb, InstallError::kDomain, InstallError::Case::tooLarge},
          Case{Mode::notProgram, InstallError::kDomain, InstallError::Case::notExecutable}}) {
        site.setMode(mode);
        auto inst = installer();
        try {
            run([&] { inst.install(); });
            ADD_FAILURE() << "installed from mode " << int(mode);
        } catch (const platform::Error& e) {
            EXPECT_EQ(e.domain(), domain) << int(mode);
            if (refusal) {
                EXPECT_EQ(e.code(), static_cast<int64_t>(*refusal)) << e.what();
            }
        }
        EXPECT_TRUE(nothingInstalled()) << int(mode);
        EXPECT_FALSE(fs::exists(support / "server.gz"));
        EXPECT_FALSE(inst.installedExecutableURL());
        if (refusal) {
            EXPECT_EQ(std::distance(fs::directory_iterator(support), fs::directory_iterator()), 0) << int(mode);
        }
    }
}

TEST_F(InstallerTest, aTricklingDownloadEndsAtTheTimeLimitAndTheNextInstallTriesAgain) {
    site.setMode(Mode::trickle);
    auto inst = installer();
    auto first = platform::Task<>::run([&] { inst.install(); });
    ASSERT_TRUE(time.runUntil([&] { return site.requestedPaths().size() == 1; }));
    time.advance(platform::seconds(30));
    try {
        first.value();
        FAIL();
    } catch (const InstallError& e) {
        EXPECT_EQ(e.code(), static_cast<int64_t>(InstallError::Case::timedOut));
    }
    EXPECT_TRUE(nothingInstalled());
    site.setMode(Mode::plain);
    run([&] { inst.installIfNeeded(); });
    EXPECT_TRUE(inst.installedExecutableURL());
}

TEST_F(InstallerTest, aSupportFolderThatCannotBeMadeIsLogged) {
    platform::LogCapture logs;
    std::ofstream(dir / "file") << "in the way";
    CodeiumInstaller inst({site.baseUrl(), dir / "file" / "Codeium", "x64", std::nullopt});
    EXPECT_THROW(run([&] { inst.install(); }), platform::Error);
    EXPECT_TRUE(logs.contains("Codeium supportFilesDirectory error"));
    EXPECT_TRUE(site.requestedPaths().empty());
}

TEST_F(InstallerTest, aPinnedDigestMustMatch) {
    auto wrong = installer(std::string(64, '0'));
    try {
        run([&] { wrong.install(); });
        FAIL();
    } catch (const InstallError& e) {
        EXPECT_EQ(e.code(), static_cast<int64_t>(InstallError::Case::digestMismatch));
    }
    EXPECT_TRUE(nothingInstalled());
    auto right = installer(sha256OfDownload());
    run([&] { right.install(); });
    EXPECT_TRUE(right.installedExecutableURL());
}

TEST_F(InstallerTest, onlyHttpsOrLoopbackHosts) {
    auto inst = installer(std::nullopt, "http://example.com");
    EXPECT_THROW(run([&] { inst.install(); }), InstallError);
    EXPECT_TRUE(site.requestedPaths().empty());
}

TEST_F(InstallerTest, concurrentInstallsShareOneDownload) {
    auto inst = installer();
    // The first download is held at the site until the second install has
    // found it in flight and waits for it.
    site.holdReplies(true);
    auto a = platform::Task<>::run([&] { inst.install(); });
    ASSERT_TRUE(time.runUntil([&] { return site.requestedPaths().size() == 1; }));
    auto b = platform::Task<>::run([&] { inst.install(); });
    // Every task waits: the second one on the first's download.
    ASSERT_TRUE(time.settle());
    site.holdReplies(false);
    a.value();
    b.value();
    EXPECT_EQ(site.requestedPaths().size(), 1u);
    EXPECT_TRUE(inst.installedExecutableURL());
    // A failed install is forgotten: the next call tries again.
    site.setMode(Mode::notFound);
    EXPECT_THROW(run([&] { inst.install(); }), InstallError);
    site.setMode(Mode::plain);
    run([&] { inst.install(); });
    EXPECT_TRUE(inst.installedExecutableURL());
}

}  // namespace
}  // namespace quillo
