// Serves the socket given as the first argument the way the real service
// does, and appends its pid to the file given as the second, so tests can
// count the instances started. With a third argument it listens only once
// that file exists, so a test decides how long its clients overlap a start.
#include <unistd.h>

#include <cstdio>

#include "platform/core/error.hpp"
#include "platform/xpc/listener.hpp"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    if (FILE* f = std::fopen(argv[2], "a")) {
        std::fprintf(f, "%d\n", getpid());
        std::fclose(f);
    }
    if (argc > 3) {
        for (int i = 0; i < 10'000 && access(argv[3], F_OK) != 0; ++i) usleep(1'000);
    }
    try {
        auto listener = platform::xpc::Listener::forService(argv[1]);
        for (;;) pause();
    } catch (const platform::Error& error) {
        std::fprintf(stderr, "fake_agent: %s\n", error.what());
        return 1;
    }
}
