#pragma once
// Entries for the systemd journal, written in its native protocol straight
// to its socket. Linking the system's journal library costs every program
// start about 15 ms of loading; the editor's tool starts at each acceptance.
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace platform::journal {

inline const std::filesystem::path kSocket = "/run/systemd/journal/socket";

struct Field {
    std::string_view name;  // upper case letters, digits and underscores
    std::string_view value;
};

// The entry as the journal reads it: a field per line as NAME=value; a value
// holding a line break as NAME, a line break, its length in 8 bytes (little
// endian), the value and a line break.
std::string entry(std::initializer_list<Field> fields);

// Sends one entry. One too long for a datagram goes as a sealed memory file
// instead. False when the journal did not take it.
bool send(const std::string& entry, const std::filesystem::path& socket = kSocket);

}  // namespace platform::journal
