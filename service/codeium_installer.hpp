#pragma once
// Downloads the language server's gzip release for this version and
// processor, checks it, unpacks it with gunzip into the support folder and
// records the version. One install runs at a time; callers that arrive during
// an install wait for it and share its outcome.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/core/error.hpp"
#include "platform/core/task.hpp"

namespace quillo {

class InstallError : public platform::Error {
public:
    static constexpr const char* kDomain = "CodeiumInstaller.InstallError";
    enum class Case { badStatus = 0, digestMismatch = 1, invalidHost = 2, timedOut = 3, tooLarge = 4, notExecutable = 5 };
    InstallError(Case value, const std::string& description);
};

class CodeiumInstaller {
public:
    struct Settings {
        std::string releaseHost;                 // scheme and host, e.g. "https://github.com"
        std::filesystem::path supportDirectory;  // holds "server" and "version"
        std::string processorWord;               // "x64" or "arm"
        std::optional<std::string> sha256;       // of the download, lower-case hex, when pinned
        uint64_t maxDownloadBytes = 512ull << 20;
        // What unpacking may write: more means the archive is not the server.
        uint64_t maxUnpackedBytes = 1ull << 30;
        // The whole install, download and unpacking, ends by then.
        platform::Duration timeLimit = platform::seconds(300);
        std::string gunzip = "/usr/bin/gunzip";
    };

    explicit CodeiumInstaller(Settings settings);

    // The executable when it is there and the version file names this version.
    std::optional<std::filesystem::path> installedExecutableURL() const;
    // Installs unless installed, or joins the install in flight.
    void installIfNeeded();
    // Installs afresh, or joins the install in flight.
    void install();
    // Removes an install that cannot run, so the next request installs afresh.
    void remove();
    std::string languageServerDownloadURL() const;

    // The processor word of the build: "x64" or "arm".
    static std::string buildProcessorWord();

private:
    void installOrJoin(bool onlyIfMissing);
    void installBody();
    std::filesystem::path download();
    void extract(const std::filesystem::path& archive, const std::filesystem::path& destination);
    void supportFilesDirectory() const;

    const Settings settings_;
    std::mutex mutex_;
    platform::Task<> installTask_;
};

}  // namespace quillo
