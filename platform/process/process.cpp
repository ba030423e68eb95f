#include "platform/process/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/core/error.hpp"
#include "platform/core/task.hpp"

extern char** environ;

namespace platform {

namespace {

[[noreturn]] void throwPosix(int code) {
    throw Error("NSPOSIXErrorDomain", code, std::strerror(code));
}

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// A pipe whose both ends are close-on-exec; the child's end is dup2'ed onto
// its stream by the spawn, which clears the flag on the copy only.
void makePipe(int fds[2]) {
    if (::pipe2(fds, O_CLOEXEC) != 0) throwPosix(errno);
}

// The kernel sends the parent-death signal when the thread that forked the
// child ends, not the process, and a task's thread ends with its task: such
// children are forked from this thread, which lives as long as the process.
void onLongLivedThread(std::function<void()> work) {
    // Never freed: its thread lives as long as the process.
    static auto* queue = new SerialQueue("platform.process.fork");
    queue->sync(std::move(work));
}

// One stream of the child: a descriptor to put in place, or /dev/null.
struct ChildStream {
    int target;
    int fd = -1;        // dup2'ed onto target
    bool null = false;  // /dev/null instead
    bool childReads = false;
};

// fork and exec, doing only what is safe between the two in a threaded
// program. Returns the pid; throws the exec's error.
pid_t forkExec(const char* path, char* const argv[], char* const envp[], const std::vector<ChildStream>& streams,
               const char* workingDirectory, int deathSignal) {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) throwPosix(errno);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int e = errno;
        ::close(report[0]);
        ::close(report[1]);
        throwPosix(e);
    }
    if (pid == 0) {
        auto fail = [&](int error) {
            [[maybe_unused]] auto n = ::write(report[1], &error, sizeof error);
            ::_exit(127);
        };
        ::prctl(PR_SET_PDEATHSIG, deathSignal);
        if (::getppid() != parent) ::_exit(127);  // we died before the signal was armed
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction defaults {};
        defaults.sa_handler = SIG_DFL;
        for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) ::sigaction(sig, &defaults, nullptr);
        for (const auto& s : streams) {
            int fd = s.fd;
            if (s.null && (fd = ::open("/dev/null", s.childReads ? O_RDONLY : O_WRONLY)) < 0) fail(errno);
            if (fd == s.target) {
                ::fcntl(fd, F_SETFD, 0);
            } else if (::dup2(fd, s.target) < 0) {
                fail(errno);
            }
        }
        if (workingDirectory && ::chdir(workingDirectory) != 0) fail(errno);
        // Nothing of ours beyond the three streams and the report reaches the program.
        if (report[1] > 3) ::syscall(SYS_close_range, 3u, static_cast<unsigned>(report[1] - 1), 0u);
        ::syscall(SYS_close_range, static_cast<unsigned>(report[1] + 1), ~0u, 0u);
        ::execve(path, argv, envp);
        fail(errno);
    }
    ::close(report[1]);
    int error = 0;
    ssize_t n;
    while ((n = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof error)) {
        ::waitpid(pid, nullptr, 0);
        throwPosix(error);
    }
    return pid;
}

}  // namespace

struct Process::Shared {
    mutable std::mutex mutex;
    std::mutex inputMutex;  // guards stdinWrite alone: a write may block
    std::string executable;
    std::vector<std::string> arguments;
    std::optional<std::vector<std::string>> environment;
    std::optional<std::string> workingDirectory;
    Stream input = Stream::inherit, output = Stream::inherit, error = Stream::inherit;
    OutputHandler outputHandler, errorHandler;
    TerminationHandler terminationHandler;
    int deathSignal = 0;

    bool launched = false;
    pid_t pid = 0;
    int pidfd = -1;
    int stdinWrite = -1, stdoutRead = -1, stderrRead = -1;
    std::optional<Termination> ended;
    Continuation<Termination> finished;

    ~Shared() {
        closeFd(stdinWrite);
        closeFd(stdoutRead);
        closeFd(stderrRead);
        closeFd(pidfd);
    }

    void deliver(bool isError, std::string_view chunk) {
        OutputHandler handler;
        {
            std::lock_guard lock(mutex);
            handler = isError ? errorHandler : outputHandler;
        }
        if (handler) handler(chunk);
    }

    // Reads what is available now; false at end of stream.
    bool drain(int& fd, bool isError) {
        char buffer[65536];
        for (;;) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                deliver(isError, std::string_view(buffer, static_cast<size_t>(n)));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            return false;  // end of stream or a hard error
        }
    }

    // The monitor: output as it arrives, then the exit.
    void monitor() {
        int out = stdoutRead, err = stderrRead;
        bool exited = false;
        while (!exited) {
            pollfd fds[3];
            int count = 0;
            fds[count++] = {pidfd, POLLIN, 0};
            int outIndex = -1, errIndex = -1;
            if (out >= 0) outIndex = count, fds[count++] = {out, POLLIN, 0};
            if (err >= 0) errIndex = count, fds[count++] = {err, POLLIN, 0};
            if (::poll(fds, count, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (outIndex >= 0 && fds[outIndex].revents && !drain(out, false)) out = -1;
            if (errIndex >= 0 && fds[errIndex].revents && !drain(err, true)) err = -1;
            if (fds[0].revents) exited = true;
        }
        // Everything the child wrote before it ended is in the pipes now.
        if (out >= 0) drain(out, false);
        if (err >= 0) drain(err, true);

        siginfo_t info{};
        while (::waitid(P_PIDFD, static_cast<id_t>(pidfd), &info, WEXITED) != 0 && errno == EINTR) {
        }
        Termination t;
        if (info.si_code == CLD_EXITED) {
            t = {TerminationReason::exit, info.si_status, pid};
        } else {
            t = {TerminationReason::uncaughtSignal, info.si_status, pid};
        }
        TerminationHandler handler;
        {
            std::lock_guard lock(mutex);
            ended = t;
            handler = terminationHandler;
            closeFd(stdoutRead);
            closeFd(stderrRead);
        }
        if (handler) handler(t);
        finished.resume(t);
    }
};

Process::Process() : shared_(std::make_shared<Shared>()) {}

Process::~Process() {
    std::lock_guard lock(shared_->mutex);
    shared_->outputHandler = nullptr;
    shared_->errorHandler = nullptr;
    shared_->terminationHandler = nullptr;
}

void Process::setExecutable(std::string path) {
    std::lock_guard lock(shared_->mutex);
    shared_->executable = std::move(path);
}
void Process::setArguments(std::vector<std::string> arguments) {
    std::lock_guard lock(shared_->mutex);
    shared_->arguments = std::move(arguments);
}
void Process::setEnvironment(std::vector<std::string> nameEqualsValue) {
    std::lock_guard lock(shared_->mutex);
    shared_->environment = std::move(nameEqualsValue);
}
void Process::setWorkingDirectory(std::string path) {
    std::lock_guard lock(shared_->mutex);
    shared_->workingDirectory = std::move(path);
}
void Process::setStandardInput(Stream mode) {
    std::lock_guard lock(shared_->mutex);
    shared_->input = mode;
}
void Process::setStandardOutput(Stream mode) {
    std::lock_guard lock(shared_->mutex);
    shared_->output = mode;
}
void Process::setStandardError(Stream mode) {
    std::lock_guard lock(shared_->mutex);
    shared_->error = mode;
}
void Process::setStandardOutputHandler(OutputHandler handler) {
    std::lock_guard lock(shared_->mutex);
    shared_->outputHandler = std::move(handler);
}
void Process::setStandardErrorHandler(OutputHandler handler) {
    std::lock_guard lock(shared_->mutex);
    shared_->errorHandler = std::move(handler);
}
void Process::setTerminationHandler(TerminationHandler handler) {
    std::lock_guard lock(shared_->mutex);
    shared_->terminationHandler = std::move(handler);
}
void Process::setParentDeathSignal(int signal) {
    std::lock_guard lock(shared_->mutex);
    shared_->deathSignal = signal;
}

void Process::launch() {
    auto& s = *shared_;
    std::unique_lock lock(s.mutex);
    if (s.launched) throwPosix(EALREADY);

    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    auto cleanup = [&] {
        for (int* p : {in, out, err}) {
            closeFd(p[0]);
            closeFd(p[1]);
        }
    };

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // The child starts with no blocked signals and default dispositions for
    // those a service commonly blocks or ignores (signal handling threads,
    // SIGPIPE), so it can be terminated as usual.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    try {
        auto route = [&](Stream mode, int target, int fds[2], bool childReads) {
            if (mode == Stream::pipe) {
                makePipe(fds);
                posix_spawn_file_actions_adddup2(&actions, childReads ? fds[0] : fds[1], target);
            } else if (mode == Stream::null) {
                posix_spawn_file_actions_addopen(&actions, target, "/dev/null", childReads ? O_RDONLY : O_WRONLY, 0);
            }
        };
        route(s.input, STDIN_FILENO, in, true);
        route(s.output, STDOUT_FILENO, out, false);
        route(s.error, STDERR_FILENO, err, false);
        // Nothing of ours beyond the three streams reaches the child, even a
        // descriptor some library opened without close-on-exec.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        if (s.workingDirectory) posix_spawn_file_actions_addchdir_np(&actions, s.workingDirectory->c_str());
    } catch (...) {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        cleanup();
        throw;
    }

    std::vector<char*> argv;
    argv.push_back(s.executable.data());
    for (auto& a : s.arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    if (s.environment) {
        for (auto& e : *s.environment) envp.push_back(e.data());
        envp.push_back(nullptr);
    }

    pid_t pid = 0;
    int rc = 0;
    if (s.deathSignal) {
        // posix_spawn cannot arm a parent-death signal: fork and exec instead.
        std::vector<ChildStream> streams;
        auto stream = [&](Stream mode, int target, int fds[2], bool childReads) {
            if (mode == Stream::pipe) streams.push_back({target, childReads ? fds[0] : fds[1], false, childReads});
            if (mode == Stream::null) streams.push_back({target, -1, true, childReads});
        };
        stream(s.input, STDIN_FILENO, in, true);
        stream(s.output, STDOUT_FILENO, out, false);
        stream(s.error, STDERR_FILENO, err, false);
        onLongLivedThread([&] {
            try {
                pid = forkExec(s.executable.c_str(), argv.data(), s.environment ? envp.data() : environ, streams,
                               s.workingDirectory ? s.workingDirectory->c_str() : nullptr, s.deathSignal);
            } catch (const Error& e) {
                rc = static_cast<int>(e.code());
            }
        });
    } else {
        rc = ::posix_spawn(&pid, s.executable.c_str(), &actions, &attributes, argv.data(),
                           s.environment ? envp.data() : environ);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        cleanup();
        throwPosix(rc);
    }
    // Debian's glibc header lacks C linkage for these, so call them directly.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        int e = errno;
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        cleanup();
        throwPosix(e);
    }
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);

    closeFd(in[0]);
    closeFd(out[1]);
    closeFd(err[1]);
    for (int fd : {out[0], err[0]}) {
        if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
    s.launched = true;
    s.pid = pid;
    s.pidfd = pidfd;
    {
        std::lock_guard input(s.inputMutex);
        s.stdinWrite = in[1];
    }
    s.stdoutRead = out[0];
    s.stderrRead = err[0];
    lock.unlock();

    std::thread([shared = shared_] { shared->monitor(); }).detach();
}

pid_t Process::processIdentifier() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->pid;
}

bool Process::isRunning() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->launched && !shared_->ended;
}

void Process::sendSignal(int signal) {
    std::lock_guard lock(shared_->mutex);
    // Through the pidfd, so a reaped pid that was reused is never hit.
    if (shared_->launched && !shared_->ended) ::syscall(SYS_pidfd_send_signal, shared_->pidfd, signal, nullptr, 0);
}

void Process::terminate() { sendSignal(SIGTERM); }
void Process::kill() { sendSignal(SIGKILL); }

bool Process::writeStandardInput(std::string_view bytes) {
    std::lock_guard lock(shared_->inputMutex);
    if (shared_->stdinWrite < 0) return false;
    while (!bytes.empty()) {
        ssize_t n = ::write(shared_->stdinWrite, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

void Process::closeStandardInput() {
    std::lock_guard lock(shared_->inputMutex);
    closeFd(shared_->stdinWrite);
}

Process::Termination Process::waitUntilExit() const { return shared_->finished.wait(); }

std::optional<Process::Termination> Process::termination() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->ended;
}

}  // namespace platform
