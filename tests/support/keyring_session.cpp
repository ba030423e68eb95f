#include "tests/support/keyring_session.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace testing_support {

void reexecInKeyringSession(char** argv) {
    if (std::getenv("QUILLO_BENCH_SESSION")) return;
    // A home of its own, so the keyring starts empty and unlocked.
    const char* script =
        "export HOME=$(mktemp -d /tmp/quillo-bench.XXXXXX); trap 'rm -rf \"$HOME\"' EXIT;"
        " printf %s bench-keyring | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &"
        " k=$!; i=0; until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus"
        " org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true';"
        " do i=$((i+1)); [ $i -gt 200 ] && exit 1; sleep 0.05; done;"
        " \"$@\"; rc=$?; kill $k; wait $k 2>/dev/null; exit $rc";
    std::vector<char*> args = {const_cast<char*>("dbus-run-session"), const_cast<char*>("--"),
                               const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(script),
                               const_cast<char*>("sh")};
    for (char** a = argv; *a; ++a) args.push_back(*a);
    args.push_back(nullptr);
    ::setenv("QUILLO_BENCH_SESSION", "1", 1);
    ::execvp("dbus-run-session", args.data());
    std::perror("dbus-run-session");
    std::exit(1);
}

}  // namespace testing_support
