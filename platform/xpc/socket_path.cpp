#include "platform/xpc/socket_path.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/core/error.hpp"
#include "platform/core/user_folders.hpp"

namespace platform::xpc {

namespace {

void requirePrivateFolder(const std::filesystem::path& dir) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        throw Error("platform.xpc", errno, "Cannot create " + dir.string() + ": " + std::strerror(errno));
    }
    struct stat st{};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        throw Error("platform.xpc", 4, "The socket folder is not ours: " + dir.string());
    }
    if ((st.st_mode & 0777) != 0700 && chmod(dir.c_str(), 0700) != 0) {
        throw Error("platform.xpc", errno, "Cannot make " + dir.string() + " private");
    }
}

}  // namespace

std::filesystem::path runtimeDirectory() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') return runtime;
    // In the user's own folders, where no other user can create it first.
    const auto cache = platform::cacheHome();
    if (!cache) throw Error("platform.xpc", 5, "No runtime folder: XDG_RUNTIME_DIR is unset and there is no home folder");
    std::error_code ignored;
    std::filesystem::create_directories(*cache, ignored);
    requirePrivateFolder(*cache / "runtime");
    return *cache / "runtime";
}

std::filesystem::path serviceSocketPath(const std::string& group, const std::string& serviceName) {
    const std::filesystem::path base = runtimeDirectory() / group;
    requirePrivateFolder(base);
    return base / serviceName;
}

}  // namespace platform::xpc
