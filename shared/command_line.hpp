#pragma once
// The options each program reads before it starts anything: --help and
// --version answer on standard output; any other argument the program does
// not list is refused with one line on standard error and status 2, so a
// mistyped command never starts the program.
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace quillo::command_line {

struct Option {
    std::string name;      // "--toggle-chat"
    std::string argument;  // the value it takes, as shown in the help ("FOLDER"); empty: none
    std::string help;      // one line; empty: left out of the help
};

struct Program {
    std::string name;     // "halvane"
    std::string summary;  // what it is, one line
    std::vector<Option> options;
    // Prints the version; nothing prints "<name> <version>".
    std::function<int()> printVersion;
};

// Nothing when the program goes on; otherwise the status it exits with,
// having answered --help or --version, or refused an argument.
std::optional<int> answer(const Program& program, int argc, const char* const* argv, std::ostream& out,
                          std::ostream& err);
std::optional<int> answer(const Program& program, int argc, const char* const* argv);

}  // namespace quillo::command_line
