#include "service/program.hpp"
#include "shared/command_line.hpp"

int main(int argc, char** argv) {
    const quillo::command_line::Program program{
        "halvane", "Quillo's background completion service, started by quillo or its systemd user socket.", {}, {}};
    if (auto status = quillo::command_line::answer(program, argc, argv)) return *status;
    return quillo::runHalvane(argv[0]);
}
