// defaults_writer SUITE KEY        sets KEY to true in SUITE
// defaults_writer SUITE PREFIX N   sets PREFIX0 ... PREFIX<N-1> to true, one write each
// defaults_writer SUITE KEY --exit sets KEY to true and calls exit() at once
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "platform/defaults/user_defaults.hpp"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 4) {
        std::cerr << "usage: defaults_writer SUITE KEY [COUNT]\n";
        return 2;
    }
    platform::UserDefaults defaults(argv[1]);
    if (argc == 3) {
        defaults.set(argv[2], true);
        return 0;
    }
    if (std::strcmp(argv[3], "--exit") == 0) {
        // Left alive, as a program's own defaults are.
        (new platform::UserDefaults(argv[1]))->set(argv[2], true);
        std::exit(0);
    }
    int count = std::atoi(argv[3]);
    for (int i = 0; i < count; ++i) defaults.set(argv[2] + std::to_string(i), true);
    return 0;
}
