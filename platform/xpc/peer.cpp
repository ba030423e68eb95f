#include "platform/xpc/peer.hpp"

#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/xpc/log.hpp"

namespace platform::xpc {

std::optional<sockaddr_un> socketAddress(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.size() >= sizeof address.sun_path) return std::nullopt;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

std::optional<ucred> peerCredentials(int fd) {
    ucred cred{};
    socklen_t length = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) return std::nullopt;
    return cred;
}

bool peerIsUs(int fd, const char* side) {
    auto cred = peerCredentials(fd);
    if (cred && cred->uid == geteuid()) return true;
    log().error("XPC %{public}s refused a peer with uid %u", side,
                cred ? static_cast<unsigned>(cred->uid) : static_cast<unsigned>(-1));
    return false;
}

}  // namespace platform::xpc
