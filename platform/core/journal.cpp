#include "platform/core/journal.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace platform::journal {

namespace {

// One socket for the process, opened at the first entry.
int journalSocket() {
    static const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return fd;
}

bool addressOf(const std::filesystem::path& socket, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const std::string& path = socket.native();
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// The entry in a memory file sealed against change, its descriptor the
// datagram's only content.
bool sendAsFile(int fd, const std::string& entry, sockaddr_un& address) {
    const int file = ::memfd_create("journal-entry", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (file < 0) return false;
    bool sent = writeAll(file, entry) &&
                ::fcntl(file, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
    if (sent) {
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_name = &address;
        message.msg_namelen = sizeof address;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &file, sizeof(int));
        sent = ::sendmsg(fd, &message, MSG_NOSIGNAL) >= 0;
    }
    ::close(file);
    return sent;
}

}  // namespace

std::string entry(std::initializer_list<Field> fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        out += name;
        if (value.find('\n') == std::string_view::npos) {
            out += '=';
        } else {
            out += '\n';
            uint64_t length = value.size();
            for (int i = 0; i < 8; ++i, length >>= 8) out += static_cast<char>(length & 0xff);
        }
        out += value;
        out += '\n';
    }
    return out;
}

bool send(const std::string& entry, const std::filesystem::path& socket) {
    const int fd = journalSocket();
    sockaddr_un address;
    if (fd < 0 || !addressOf(socket, address)) return false;
    if (::sendto(fd, entry.data(), entry.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                 sizeof address) >= 0) {
        return true;
    }
    if (errno != EMSGSIZE && errno != ENOBUFS) return false;
    return sendAsFile(fd, entry, address);
}

}  // namespace platform::journal
