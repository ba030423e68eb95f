// Listens on the socket given as the first argument and appends its pid to
// the file given as the second, so tests can count the instances started.
// With a third argument it listens only once that file exists, so a test
// decides how long its clients overlap a start.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    if (FILE* f = std::fopen(argv[2], "a")) {
        std::fprintf(f, "%d\n", getpid());
        std::fclose(f);
    }
    if (argc > 3) {
        for (int i = 0; i < 10'000 && access(argv[3], F_OK) != 0; ++i) usleep(1'000);
    }
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, argv[1], sizeof address.sun_path - 1);
    unlink(argv[1]);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 8) != 0) return 1;
    for (;;) {
        int peer = accept(fd, nullptr, nullptr);
        if (peer >= 0) close(peer);
    }
}
