#pragma once
// platform/process: starting, feeding and ending child programs.
//
// Child processes started from an argument vector with posix_spawn (never a
// shell). Each standard stream is inherited, piped or /dev/null. Output of
// piped streams is handed to its handler as it arrives, on the process's own
// monitor thread, which also learns of the exit and then runs the termination
// handler once the pipes are drained. Every descriptor we open is
// close-on-exec, and the child closes everything above its three streams, so
// it inherits nothing else of ours.
#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class Process {
public:
    enum class Stream { inherit, pipe, null };
    enum class TerminationReason { exit, uncaughtSignal };

    struct Termination {
        TerminationReason reason = TerminationReason::exit;
        int status = 0;  // exit status, or the signal number
        pid_t pid = 0;   // of the process that ended
    };

    // Called with each chunk read from a piped output stream.
    using OutputHandler = std::function<void(std::string_view chunk)>;
    using TerminationHandler = std::function<void(const Termination&)>;

    Process();
    // Does not stop a running child; its exit is still reaped.
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    void setExecutable(std::string path);
    void setArguments(std::vector<std::string> arguments);
    // Unset: the parent's environment and working directory.
    void setEnvironment(std::vector<std::string> nameEqualsValue);
    void setWorkingDirectory(std::string path);
    void setStandardInput(Stream mode);
    void setStandardOutput(Stream mode);
    void setStandardError(Stream mode);
    void setStandardOutputHandler(OutputHandler handler);
    void setStandardErrorHandler(OutputHandler handler);
    void setTerminationHandler(TerminationHandler handler);
    // The child gets this signal when this process ends, however it ends
    // (PR_SET_PDEATHSIG), so it never outlives us.
    void setParentDeathSignal(int signal);

    // Starts the child. Throws platform::Error (domain "NSPOSIXErrorDomain",
    // the errno as code) when it cannot be started; a process launches once.
    void launch();

    pid_t processIdentifier() const;  // 0 before launch
    bool isRunning() const;
    // Sends SIGTERM (terminate), SIGKILL (kill) or any signal to a running child.
    void terminate();
    void kill();
    void sendSignal(int signal);

    // Writes to a piped standard input; false when it is closed.
    bool writeStandardInput(std::string_view bytes);
    void closeStandardInput();

    // Waits until the child has ended and the termination handler has run.
    // A task waiting here parks like on any other wait of ours.
    Termination waitUntilExit() const;
    std::optional<Termination> termination() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace platform
