#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/core/journal.hpp"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// A socket where the journal's would be, read by the test.
class FakeJournal {
public:
    FakeJournal() {
        char folder[] = "/tmp/quillo-journal-XXXXXX";
        folder_ = ::mkdtemp(folder);
        path_ = folder_ / "socket";
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path_.c_str());
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) ADD_FAILURE() << "bind";
    }
    ~FakeJournal() {
        ::close(fd_);
        fs::remove_all(folder_);
    }
    const fs::path& path() const { return path_; }

    // The next datagram: its bytes and the descriptor it carried, if any.
    std::pair<std::string, int> receive() {
        std::string payload(1 << 16, '\0');
        iovec part{payload.data(), payload.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const auto n = ::recvmsg(fd_, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0) return {"(nothing came)", -1};
        payload.resize(static_cast<size_t>(n));
        int passed = -1;
        if (cmsghdr* header = CMSG_FIRSTHDR(&message); header && header->cmsg_type == SCM_RIGHTS) {
            std::memcpy(&passed, CMSG_DATA(header), sizeof(int));
        }
        return {payload, passed};
    }

private:
    fs::path folder_, path_;
    int fd_ = -1;
};

std::string contentsOf(int fd) {
    std::string text;
    char buffer[1 << 16];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    return text;
}

}  // namespace

TEST(Journal, EntriesReachTheJournalInItsNativeFormat) {
    struct Case {
        const char* name;
        std::string value;
        std::string encoded;
    };
    const std::string lines = "first\nsecond";
    const Case cases[] = {
        {"one line", "Reading editors", "MESSAGE=Reading editors\n"},
        {"empty", "", "MESSAGE=\n"},
        {"an equals sign", "a=b", "MESSAGE=a=b\n"},
        {"line breaks", lines, std::string("MESSAGE\n") + std::string("\x0c\0\0\0\0\0\0\0", 8) + lines + "\n"},
    };
    FakeJournal journal;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string entry = journal::entry({{"MESSAGE", c.value}, {"PRIORITY", "3"}});
        EXPECT_EQ(entry, c.encoded + "PRIORITY=3\n");
        ASSERT_TRUE(journal::send(entry, journal.path()));
        const auto [received, fd] = journal.receive();
        EXPECT_EQ(received, entry);
        EXPECT_EQ(fd, -1);
    }
}

TEST(Journal, AnEntryTooLongForADatagramGoesWholeAsASealedFile) {
    FakeJournal journal;
    const std::string entry = journal::entry({{"MESSAGE", std::string(4 << 20, 'x')}, {"PRIORITY", "6"}});
    ASSERT_TRUE(journal::send(entry, journal.path()));
    const auto [received, fd] = journal.receive();
    EXPECT_EQ(received, "");
    ASSERT_GE(fd, 0);
    EXPECT_EQ(contentsOf(fd), entry);
    const int seals = ::fcntl(fd, F_GET_SEALS);
    EXPECT_EQ(seals & (F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW), F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW);
    ::close(fd);
}

TEST(Journal, NoJournalListeningTakesNothing) {
    EXPECT_FALSE(journal::send(journal::entry({{"MESSAGE", "lost"}}), "/nonexistent/journal/socket"));
}
