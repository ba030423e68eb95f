#pragma once
// Where the sockets of services live: a private folder per group in the
// user's runtime folder.
#include <filesystem>
#include <string>

namespace platform::xpc {

// The user's runtime folder: $XDG_RUNTIME_DIR, else "runtime" in the user's
// cache folder ($XDG_CACHE_HOME or ~/.cache), a place no other user can
// create first; created 0700 and checked to be ours, private and not a
// link. Throws platform::Error otherwise.
std::filesystem::path runtimeDirectory();

// The socket of a service: <runtime dir>/<group>/<service>. The group folder
// is created 0700 and must be ours and not a link; throws platform::Error
// otherwise.
std::filesystem::path serviceSocketPath(const std::string& group, const std::string& serviceName);

}  // namespace platform::xpc
