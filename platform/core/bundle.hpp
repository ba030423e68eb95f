#pragma once
// The running program's identity. On macOS a program learns its bundle
// identifier from its bundle; here each program's entry declares it before
// anything reads it. A program that declares none (a test, a tool) has none.
#include <optional>
#include <string>

namespace platform {

class MainBundle {
public:
    static std::optional<std::string> identifier();
    static void setIdentifier(std::string identifier);
};

}  // namespace platform
