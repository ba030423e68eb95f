#pragma once
// platform/launch: background agents (systemd user units or started on
// demand) and the login item (XDG autostart).
//
// Launch agents and login items on Linux.
//
// An agent is a per-user background program reached through a socket. Where
// a user systemd manager runs, the agent is a socket unit plus a service
// unit, and systemd starts the program when a client connects ("app
// service"). Without one, the agent is a definition file, and a client
// starts the program itself when nothing listens on the socket ("legacy").
// A login item is an XDG autostart entry.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform::launch {

struct AgentDefinition {
    std::string label;  // names the units and the definition file
    std::string description;
    std::filesystem::path program;
    std::vector<std::string> arguments;
    std::filesystem::path socket;  // where the program listens
    std::string version;           // of the program; a new version replaces the agent

    bool operator==(const AgentDefinition&) const = default;
};

// Whether the process runs the program: false once the program's file was
// replaced (an update) or the process is gone.
bool processRunsProgram(pid_t pid, const std::filesystem::path& program);
// The path of the program the process runs, where it was installed: once the
// file was replaced (an upgrade while it runs) the kernel names it
// "<path> (deleted)", which is read without the mark. Empty when unknown.
std::filesystem::path programOfProcess(pid_t pid);

// $XDG_CONFIG_HOME (else ~/.config): where units, autostart entries and
// agent definitions live.
std::filesystem::path configHome();

// True when a connection to the agent's socket is accepted now.
bool acceptsConnections(const std::filesystem::path& socket);

// Whether a user systemd manager runs for this user.
bool userServiceManagerRuns();

// What a run of `systemctl --user ...` gave. Status -1: it could not start.
struct CommandResult {
    int status = -1;
    std::string output;  // standard output and error together
    std::vector<std::string> arguments;
};
CommandResult systemctl(std::vector<std::string> arguments);

// The agent as systemd user units under $XDG_CONFIG_HOME/systemd/user.
class AppService {
public:
    explicit AppService(AgentDefinition definition) : definition_(std::move(definition)) {}

    // Writes both units, reloads the manager and enables and starts the
    // socket. Throws platform::Error, with systemctl's output, on failure.
    void registerService();
    // Stops and disables the units and removes them. Throws when nothing is
    // registered or systemctl fails.
    void unregisterService();
    bool isRegistered() const;

    // The units in place are ours as they stand (same program, same
    // version), and the service, if it runs, runs that program.
    bool isCurrent() const;
    // Enables and starts the socket of units already in place; a running
    // service goes on running.
    void enable();

    // A package installs the units beside the program, in
    // <prefix>/lib/systemd/user; the user's own copies would shadow them.
    bool isPackaged() const;
    // Removes the user's copies, stops a service whose program was replaced
    // and enables the package's socket.
    void enablePackaged();

    // The user manager's link that enables the socket, when its unit file
    // is gone (a purge, a reinstall under another prefix) or the program
    // the unit starts is (a development build since removed), is removed
    // and the manager reloaded: it would keep a socket that nothing answers.
    // True when a link was removed. Throws as systemctl fails.
    bool removeStaleEnablement();

    static std::filesystem::path unitDirectory();
    std::filesystem::path packagedUnitDirectory() const;
    std::string socketUnitText() const;
    std::string serviceUnitText() const;

private:
    std::optional<pid_t> runningPid() const;
    bool runsReplacedProgram() const;

    AgentDefinition definition_;
};

// The agent as a definition file that clients start on demand.
namespace legacy {

void writeDefinition(const AgentDefinition& definition, const std::filesystem::path& file);
// Nothing when the file is missing or not a definition.
std::optional<AgentDefinition> readDefinition(const std::filesystem::path& file);

// The definition in place equals this one, and the instance a client
// started, if one runs, runs its program.
bool isCurrent(const AgentDefinition& definition, const std::filesystem::path& file);

// "unload" stops the instance a client started and waits until it has
// ended; "load" checks that the definition names a program that can run.
// Both return like a tool run: status 0 on success, and what went wrong.
CommandResult unload(const std::filesystem::path& file);
CommandResult load(const std::filesystem::path& file);

// When the definition file exists and nothing accepts connections on its
// socket, starts its program and waits (at most `bound`) until the socket
// accepts. One start at a time, across processes. Returns whether the
// socket accepts connections afterwards.
bool startIfNeeded(const std::filesystem::path& file,
                   std::chrono::milliseconds bound = std::chrono::seconds(5));

}  // namespace legacy

// An XDG autostart entry, $XDG_CONFIG_HOME/autostart/<name>.desktop.
class LoginItem {
public:
    enum class Status { notRegistered, enabled };
    // `name` names the entry's file; the desktop shows `displayName` and `icon`.
    LoginItem(std::string name, std::filesystem::path program, std::vector<std::string> arguments = {},
              std::string displayName = {}, std::string icon = {})
        : name_(std::move(name)),
          program_(std::move(program)),
          arguments_(std::move(arguments)),
          displayName_(std::move(displayName)),
          icon_(std::move(icon)) {}

    Status status() const;
    // Throws platform::Error when the entry cannot be written.
    void registerItem();
    // Throws platform::Error when no entry is registered.
    void unregisterItem();
    // Writes the entry again when one is registered with other text (an
    // older release's, or one naming another path); an entry the desktop's
    // settings turned off is left as it is. Throws as registerItem does.
    void rewriteIfStale();

    std::filesystem::path entryPath() const;
    std::string entryText() const;

private:
    std::string name_;
    std::filesystem::path program_;
    std::vector<std::string> arguments_;
    std::string displayName_;
    std::string icon_;
};

// Quoting of one command-line word for a unit's ExecStart= and for a
// desktop entry's Exec= key. Both throw on a line break, which neither
// format can carry.
std::string quoteForUnit(const std::string& word);
std::string quoteForDesktopEntry(const std::string& word);

}  // namespace platform::launch
