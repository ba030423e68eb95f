#include "shared/command_line.hpp"

#include <algorithm>
#include <iostream>

namespace quillo::command_line {

namespace {

void printHelp(const Program& program, std::ostream& out) {
    out << "Usage: " << program.name << " [OPTION]\n" << program.summary << "\n\nOptions:\n";
    std::vector<Option> shown = program.options;
    shown.push_back({"--help", "", "show this help and exit"});
    shown.push_back({"--version", "", "show the version and exit"});
    std::erase_if(shown, [](const Option& option) { return option.help.empty(); });
    size_t width = 0;
    for (const auto& option : shown) width = std::max(width, option.name.size() + 1 + option.argument.size());
    for (const auto& option : shown) {
        std::string left = option.name + (option.argument.empty() ? "" : " " + option.argument);
        out << "  " << left << std::string(width - left.size() + 2, ' ') << option.help << "\n";
    }
    out << "\nSee " << program.name << "(1).\n";
}

}  // namespace

std::optional<int> answer(const Program& program, int argc, const char* const* argv, std::ostream& out,
                          std::ostream& err) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (std::ranges::find(arguments, "--help") != arguments.end()) {
        printHelp(program, out);
        return 0;
    }
    if (std::ranges::find(arguments, "--version") != arguments.end()) {
        if (program.printVersion) return program.printVersion();
        out << program.name << " " << QUILLO_VERSION << "\n";
        return 0;
    }
    for (size_t i = 0; i < arguments.size(); ++i) {
        const auto known = std::ranges::find(program.options, arguments[i], &Option::name);
        if (known == program.options.end()) {
            const bool option = arguments[i].rfind("-", 0) == 0;
            err << program.name << ": " << (option ? "unknown option '" : "unexpected argument '") << arguments[i]
                << "' (see " << program.name << " --help)\n";
            return 2;
        }
        if (known->argument.empty()) continue;
        if (++i == arguments.size()) {
            err << program.name << ": " << known->name << " needs " << known->argument << " (see " << program.name
                << " --help)\n";
            return 2;
        }
    }
    return std::nullopt;
}

std::optional<int> answer(const Program& program, int argc, const char* const* argv) {
    return answer(program, argc, argv, std::cout, std::cerr);
}

}  // namespace quillo::command_line
