#pragma once
// Unix socket addresses and the check that a peer runs as our own user.
#include <sys/socket.h>
#include <sys/un.h>

#include <filesystem>
#include <optional>

namespace platform::xpc {

// Nothing when the path is too long for a socket address.
std::optional<sockaddr_un> socketAddress(const std::filesystem::path& path);
std::optional<ucred> peerCredentials(int fd);
// The peer must run as our own user; a refusal is logged with `side`.
bool peerIsUs(int fd, const char* side);

}  // namespace platform::xpc
