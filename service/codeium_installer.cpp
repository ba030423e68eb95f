#include "service/codeium_installer.hpp"

#include <openssl/evp.h>

#include <fstream>
#include <iomanip>
#include <sstream>

#include "platform/core/uuid.hpp"
#include "platform/net/http.hpp"
#include "platform/process/process.hpp"
#include "service/codeium_auth.hpp"
#include "shared/log_categories.hpp"

namespace quillo {

namespace fs = std::filesystem;

namespace {

constexpr const char* kExecutableName = "server";
constexpr const char* kVersionFileName = "version";

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string sha256Of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) EVP_DigestUpdate(context, buffer, in.gcount());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    std::ostringstream hex;
    for (unsigned i = 0; i < length; ++i) hex << std::hex << std::setw(2) << std::setfill('0') << int(digest[i]);
    return hex.str();
}

// Written beside the target, then renamed over it: never half a file.
void writeAtomically(const fs::path& target, const std::string& content) {
    const fs::path temporary = target.string() + ".partial-" + platform::Uuid::random().uuidString();
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out.flush()) throw platform::Error("NSCocoaErrorDomain", 642, "The file could not be written.");
    }
    fs::rename(temporary, target);
}

void removeItem(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

}  // namespace

InstallError::InstallError(Case value, const std::string& description)
    : platform::Error(kDomain, static_cast<int64_t>(value), description) {}

CodeiumInstaller::CodeiumInstaller(Settings settings) : settings_(std::move(settings)) {}

std::string CodeiumInstaller::buildProcessorWord() {
#if defined(__aarch64__)
    return "arm";
#else
    return "x64";
#endif
}

std::string CodeiumInstaller::languageServerDownloadURL() const {
    return settings_.releaseHost + "/Exafunction/codeium/releases/download/language-server-v" + languageServerVersion +
           "/language_server_linux_" + settings_.processorWord + ".gz";
}

std::optional<fs::path> CodeiumInstaller::installedExecutableURL() const {
    const fs::path executable = settings_.supportDirectory / kExecutableName;
    std::error_code error;
    if (!fs::is_regular_file(executable, error)) return std::nullopt;
    if (readFile(settings_.supportDirectory / kVersionFileName) != languageServerVersion) return std::nullopt;
    return executable;
}

void CodeiumInstaller::installIfNeeded() {
    if (installedExecutableURL()) return;
    installOrJoin(true);
}

void CodeiumInstaller::install() { installOrJoin(false); }

void CodeiumInstaller::installOrJoin(bool onlyIfMissing) {
    log::server().info("install");
    platform::Task<> task;
    {
        // Looking for an install in flight and starting one is one step, so
        // a caller that comes just after an install never repeats it.
        std::lock_guard lock(mutex_);
        const bool inFlight = installTask_.valid() && !installTask_.isFinished() && !installTask_.isCancelled();
        if (!inFlight) {
            if (onlyIfMissing && installedExecutableURL()) return;
            installTask_ = platform::Task<>::run([this] { installBody(); });
        }
        task = installTask_;
    }
    task.value();
}

void CodeiumInstaller::installBody() {
    try {
        std::error_code ignored;
        fs::remove_all(settings_.supportDirectory, ignored);
        fs::create_directories(settings_.supportDirectory);
        const fs::path archive = download();
        log::server().info("Codeium downloaded to %{public}s", archive.string());
        const fs::path executable = settings_.supportDirectory / kExecutableName;
        try {
            extract(archive, executable);
        } catch (...) {
            removeItem(archive);
            throw;
        }
        removeItem(archive);
        // Written last: only a complete install counts as installed.
        writeAtomically(settings_.supportDirectory / kVersionFileName, languageServerVersion);
    } catch (const std::exception& e) {
        log::server().error("Codeium install error: %{public}s", e.what());
        throw;
    }
}

fs::path CodeiumInstaller::download() {
    const std::string url = languageServerDownloadURL();
    // Downloaded code runs: https only (plain http only to loopback test servers).
    const bool loopbackHttp = url.starts_with("http://127.0.0.1:") || url.starts_with("http://127.0.0.1/") ||
                              url.starts_with("http://localhost:") || url.starts_with("http://[::1]:");
    if (!url.starts_with("https://") && !loopbackHttp) {
        log::server().error("Codeium error downloading language server");
        throw InstallError(InstallError::Case::invalidHost, "The release host must use https.");
    }
    const fs::path archive = settings_.supportDirectory / "server.gz";
    platform::net::Request request;
    request.url = url;
    request.maxResponseBytes = settings_.maxDownloadBytes;
    platform::net::Response response;
    try {
        response = platform::net::download(request, archive);
    } catch (...) {
        log::server().error("Codeium error downloading language server");
        removeItem(archive);
        throw;
    }
    if (response.statusCode != 200) {
        log::server().error("Codeium error downloading language server");
        removeItem(archive);
        throw InstallError(InstallError::Case::badStatus,
                           "The download answered with status " + std::to_string(response.statusCode) + ".");
    }
    if (settings_.sha256) {
        if (sha256Of(archive) != *settings_.sha256) {
            log::server().error("Codeium error downloading language server");
            removeItem(archive);
            throw InstallError(InstallError::Case::digestMismatch, "The download does not match its pinned digest.");
        }
    } else {
        log::server().error("Codeium language server download not verified: no digest is pinned for this build");
    }
    return archive;
}

void CodeiumInstaller::extract(const fs::path& archive, const fs::path& destination) {
    // Unpacked beside the executable under a temporary name, then renamed.
    const fs::path temporary = destination.string() + ".partial-" + platform::Uuid::random().uuidString();
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    std::string errors;
    platform::Process gunzip;
    gunzip.setExecutable(settings_.gunzip);
    gunzip.setArguments({"-c", archive.string()});
    gunzip.setStandardInput(platform::Process::Stream::null);
    gunzip.setStandardOutput(platform::Process::Stream::pipe);
    gunzip.setStandardError(platform::Process::Stream::pipe);
    gunzip.setStandardOutputHandler([&](std::string_view chunk) { out.write(chunk.data(), chunk.size()); });
    gunzip.setStandardErrorHandler([&](std::string_view chunk) { errors += chunk; });
    try {
        gunzip.launch();
    } catch (...) {
        out.close();
        removeItem(temporary);
        throw;
    }
    const auto end = gunzip.waitUntilExit();
    out.close();
    const bool failed = !out || end.reason != platform::Process::TerminationReason::exit || end.status != 0;
    if (failed || !errors.empty()) {
        removeItem(temporary);
        if (errors.empty()) errors = "gunzip ended with status " + std::to_string(end.status);
        throw platform::Error("ExtractGZError", 2, errors);
    }
    fs::permissions(temporary, fs::perms(0755));
    fs::rename(temporary, destination);
}

}  // namespace quillo
