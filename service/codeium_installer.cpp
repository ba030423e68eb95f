#include "service/codeium_installer.hpp"

#include <elf.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <optional>
#include <sstream>

#include "platform/core/shared_library.hpp"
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

// libcrypto, loaded when a download is first checked: the service starts
// without it. Nothing when it cannot be loaded.
struct Sha256 {
    decltype(&EVP_MD_CTX_new) newContext;
    decltype(&EVP_MD_CTX_free) freeContext;
    decltype(&EVP_sha256) sha256;
    decltype(&EVP_DigestInit_ex) init;
    decltype(&EVP_DigestUpdate) update;
    decltype(&EVP_DigestFinal_ex) final;

    static const Sha256* load() {
        static const std::optional<Sha256> loaded = []() -> std::optional<Sha256> {
            platform::SharedLibrary library("libcrypto.so.3");
            Sha256 f{};
            if (library.find("EVP_MD_CTX_new", f.newContext) && library.find("EVP_MD_CTX_free", f.freeContext) &&
                library.find("EVP_sha256", f.sha256) && library.find("EVP_DigestInit_ex", f.init) &&
                library.find("EVP_DigestUpdate", f.update) && library.find("EVP_DigestFinal_ex", f.final))
                return f;
            log::server().error("Downloads cannot be checked: %{public}s", library.error());
            return std::nullopt;
        }();
        return loaded ? &*loaded : nullptr;
    }
};

// Empty when the digest cannot be computed, which matches no pinned one.
std::string sha256Of(const fs::path& path) {
    const Sha256* crypto = Sha256::load();
    if (!crypto) return {};
    std::ifstream in(path, std::ios::binary);
    EVP_MD_CTX* context = crypto->newContext();
    crypto->init(context, crypto->sha256(), nullptr);
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) crypto->update(context, buffer, in.gcount());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    crypto->final(context, digest, &length);
    crypto->freeContext(context);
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

// An executable (or position-independent executable) ELF file for the
// processor this service was built for.
bool isProgramForThisMachine(const fs::path& file) {
    Elf64_Ehdr header{};
    std::ifstream in(file, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(&header), sizeof header)) return false;
#if defined(__aarch64__)
    constexpr uint16_t machine = EM_AARCH64;
#else
    constexpr uint16_t machine = EM_X86_64;
#endif
    return std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 && header.e_ident[EI_CLASS] == ELFCLASS64 &&
           header.e_ident[EI_DATA] == ELFDATA2LSB && (header.e_type == ET_EXEC || header.e_type == ET_DYN) &&
           header.e_machine == machine;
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

void CodeiumInstaller::remove() {
    std::lock_guard lock(mutex_);
    removeItem(settings_.supportDirectory / kVersionFileName);
    removeItem(settings_.supportDirectory / kExecutableName);
}

void CodeiumInstaller::supportFilesDirectory() const {
    std::error_code error;
    fs::create_directories(settings_.supportDirectory, error);
    if (error || !fs::is_directory(settings_.supportDirectory)) {
        log::server().error("Codeium supportFilesDirectory error");
        throw platform::Error("NSCocoaErrorDomain", 513,
                              "The folder " + settings_.supportDirectory.string() + " cannot be made.");
    }
}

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
            // A download that trickles must not hold every request for ever:
            // past the time limit the install is cancelled and fails.
            auto late = std::make_shared<std::atomic<bool>>(false);
            auto body = platform::Task<>::run([this, late] {
                try {
                    installBody();
                } catch (...) {
                    if (!*late) throw;
                    log::server().error("Codeium install error: %{public}s", "the install did not finish in time");
                    throw InstallError(InstallError::Case::timedOut, "The language server's install did not finish in time.");
                }
            });
            const auto limit = settings_.timeLimit;
            auto deadline = platform::Task<>::run([body, late, limit] {
                if (platform::sleepFor(limit) && !body.isFinished()) {
                    *late = true;
                    body.cancel();
                }
            });
            // The deadline goes as soon as the install ends.
            installTask_ = platform::Task<>::run([body, deadline] {
                struct EndDeadline {
                    platform::Task<> deadline;
                    ~EndDeadline() { deadline.cancel(); }
                } end{deadline};
                body.value();
            });
        }
        task = installTask_;
    }
    task.value();
}

void CodeiumInstaller::installBody() {
    try {
        std::error_code ignored;
        fs::remove_all(settings_.supportDirectory, ignored);
        supportFilesDirectory();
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
    uint64_t written = 0;
    bool tooLarge = false;
    platform::Process gunzip;
    gunzip.setExecutable(settings_.gunzip);
    gunzip.setArguments({"-c", archive.string()});
    gunzip.setStandardInput(platform::Process::Stream::null);
    gunzip.setStandardOutput(platform::Process::Stream::pipe);
    gunzip.setStandardError(platform::Process::Stream::pipe);
    gunzip.setStandardOutputHandler([&](std::string_view chunk) {
        if (tooLarge) return;
        written += chunk.size();
        if (written > settings_.maxUnpackedBytes) {
            // An archive that unpacks to more than any server is not one.
            tooLarge = true;
            gunzip.kill();
            return;
        }
        out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    });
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
    if (tooLarge) {
        removeItem(temporary);
        throw InstallError(InstallError::Case::tooLarge, "The archive unpacks to more than " +
                                                             std::to_string(settings_.maxUnpackedBytes) + " bytes.");
    }
    const bool failed = !out || end.reason != platform::Process::TerminationReason::exit || end.status != 0;
    if (failed || !errors.empty()) {
        removeItem(temporary);
        if (errors.empty()) errors = "gunzip ended with status " + std::to_string(end.status);
        throw platform::Error("ExtractGZError", 2, errors);
    }
    if (!isProgramForThisMachine(temporary)) {
        removeItem(temporary);
        throw InstallError(InstallError::Case::notExecutable, "The download is not a program for this machine.");
    }
    fs::permissions(temporary, fs::perms(0755));
    fs::rename(temporary, destination);
}

}  // namespace quillo
