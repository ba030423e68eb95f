#include "platform/launch/launch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/core/error.hpp"
#include "platform/core/user_folders.hpp"
#include "platform/process/process.hpp"

namespace platform::launch {

namespace {

constexpr const char* kDomain = "platform.launch";

void rejectLineBreaks(const std::string& text) {
    if (text.find_first_of("\n\r") != std::string::npos) {
        throw Error(kDomain, 2, "A line break cannot be written into a unit or entry file");
    }
}

// Writes the file whole or not at all.
void writeFileAtomically(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    const auto temporary = file.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) throw Error(kDomain, 3, "Cannot write " + file.string());
    }
    std::filesystem::rename(temporary, file);
}

std::optional<std::filesystem::path> findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        auto candidate = std::filesystem::path(dir) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> readWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void requireSuccess(const CommandResult& result) {
    if (result.status == 0) return;
    std::string args;
    for (const auto& a : result.arguments) args += (args.empty() ? "" : " ") + a;
    throw Error(kDomain, result.status, "systemctl " + args + " failed: " + result.output);
}

}  // namespace

bool acceptsConnections(const std::filesystem::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socket.string().size() >= sizeof address.sun_path) return false;
    std::strcpy(address.sun_path, socket.c_str());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool ok = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0) close(fd);
    return ok;
}

// Throws without a home folder, so nothing is written outside it.
std::filesystem::path configHome() {
    if (auto config = platform::configHome()) return *config;
    throw Error(kDomain, 6, "No home folder to keep the user's settings in");
}

bool userServiceManagerRuns() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || runtime[0] != '/') return false;
    std::error_code ignored;
    return std::filesystem::exists(std::filesystem::path(runtime) / "systemd" / "private", ignored);
}

bool processRunsProgram(pid_t pid, const std::filesystem::path& program) {
    std::error_code e;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", e);
    if (e) return false;
    // A replaced program shows as "<path> (deleted)", which is no file.
    return std::filesystem::equivalent(exe, program, e) && !e;
}

std::filesystem::path programOfProcess(pid_t pid) {
    std::error_code e;
    std::string exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", e).string();
    if (e) return {};
    constexpr std::string_view kDeletedMark = " (deleted)";
    if (exe.ends_with(kDeletedMark)) exe.resize(exe.size() - kDeletedMark.size());
    return exe;
}

CommandResult systemctl(std::vector<std::string> arguments) {
    CommandResult result;
    arguments.insert(arguments.begin(), "--user");
    result.arguments = arguments;
    auto tool = findOnPath("systemctl");
    if (!tool) {
        result.output = "systemctl not found";
        return result;
    }
    Process process;
    process.setExecutable(tool->string());
    process.setArguments(arguments);
    process.setStandardInput(Process::Stream::null);
    process.setStandardOutput(Process::Stream::pipe);
    process.setStandardError(Process::Stream::pipe);
    auto output = std::make_shared<std::pair<std::mutex, std::string>>();
    auto collect = [output](std::string_view chunk) {
        std::lock_guard lock(output->first);
        output->second.append(chunk);
    };
    process.setStandardOutputHandler(collect);
    process.setStandardErrorHandler(collect);
    try {
        process.launch();
    } catch (const Error& e) {
        result.output = e.what();
        return result;
    }
    auto end = process.waitUntilExit();
    result.status = end.reason == Process::TerminationReason::exit ? end.status : 128 + end.status;
    std::lock_guard lock(output->first);
    result.output = output->second;
    return result;
}

// Quoting

std::string quoteForUnit(const std::string& word) {
    rejectLineBreaks(word);
    std::string out = "\"";
    for (char c : word) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '%': out += "%%"; break;  // specifiers
            case '$': out += "$$"; break;  // variable expansion
            default: out += c;
        }
    }
    return out + "\"";
}

std::string quoteForDesktopEntry(const std::string& word) {
    rejectLineBreaks(word);
    static const std::string reserved = " \t\"'\\><~|&;$*?#()`";
    std::string quoted;
    if (word.empty() || word.find_first_of(reserved) != std::string::npos) {
        quoted = "\"";
        for (char c : word) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
            quoted += c;
        }
        quoted += "\"";
    } else {
        quoted = word;
    }
    // Field codes, then the string escape that applies before the quoting.
    std::string out;
    for (char c : quoted) {
        if (c == '%') {
            out += "%%";
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += c;
        }
    }
    return out;
}

// AppService

std::filesystem::path AppService::unitDirectory() { return configHome() / "systemd" / "user"; }

std::string AppService::socketUnitText() const {
    std::string socket = definition_.socket.string();
    rejectLineBreaks(socket);
    std::string listen;
    for (char c : socket) listen += (c == '%') ? std::string("%%") : std::string(1, c);
    return "[Unit]\nDescription=" + definition_.description +
           " socket\n\n[Socket]\nListenStream=" + listen +
           "\nSocketMode=0600\nDirectoryMode=0700\nRemoveOnStop=yes\n\n[Install]\nWantedBy=sockets.target\n";
}

std::string AppService::serviceUnitText() const {
    std::string exec = quoteForUnit(definition_.program.string());
    for (const auto& a : definition_.arguments) exec += " " + quoteForUnit(a);
    rejectLineBreaks(definition_.version);
    // systemd ignores keys that begin with "X-".
    const std::string version = definition_.version.empty() ? "" : "X-Version=" + definition_.version + "\n";
    return "[Unit]\nDescription=" + definition_.description + "\nRequires=" + definition_.label + ".socket\n" +
           version + "\n[Service]\nExecStart=" + exec + "\n";
}

bool AppService::isRegistered() const {
    if (!platform::configHome()) return false;
    std::error_code ignored;
    return std::filesystem::exists(unitDirectory() / (definition_.label + ".socket"), ignored);
}

std::optional<pid_t> AppService::runningPid() const {
    auto result = systemctl({"show", "--property=MainPID", "--value", definition_.label + ".service"});
    if (result.status != 0) return std::nullopt;
    try {
        const long pid = std::stol(result.output);
        if (pid > 0) return static_cast<pid_t>(pid);
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

bool AppService::runsReplacedProgram() const {
    auto pid = runningPid();
    return pid && !processRunsProgram(*pid, definition_.program);
}

bool AppService::isCurrent() const {
    if (!platform::configHome()) return false;
    const auto dir = unitDirectory();
    return readWhole(dir / (definition_.label + ".service")) == serviceUnitText() &&
           readWhole(dir / (definition_.label + ".socket")) == socketUnitText() && !runsReplacedProgram();
}

void AppService::enable() { requireSuccess(systemctl({"enable", "--now", definition_.label + ".socket"})); }

std::filesystem::path AppService::packagedUnitDirectory() const {
    return (definition_.program.parent_path() / ".." / "lib" / "systemd" / "user").lexically_normal();
}

bool AppService::isPackaged() const {
    std::error_code ignored;
    return std::filesystem::exists(packagedUnitDirectory() / (definition_.label + ".socket"), ignored);
}

void AppService::enablePackaged() {
    bool removed = false;
    for (const char* suffix : {".socket", ".service"}) {
        if (!platform::configHome()) break;
        std::error_code ignored;
        removed |= std::filesystem::remove(unitDirectory() / (definition_.label + suffix), ignored);
    }
    if (removed) requireSuccess(systemctl({"daemon-reload"}));
    if (runsReplacedProgram()) requireSuccess(systemctl({"stop", definition_.label + ".service"}));
    enable();
}

namespace {

// The program of a unit's ExecStart=, unquoted as quoteForUnit quotes it.
std::optional<std::filesystem::path> unitProgram(const std::string& unitText) {
    const std::string key = "\nExecStart=";
    const auto start = unitText.find(key);
    if (start == std::string::npos) return std::nullopt;
    std::string program;
    size_t i = start + key.size();
    const bool quoted = i < unitText.size() && unitText[i] == '"';
    for (i += quoted ? 1 : 0; i < unitText.size(); ++i) {
        const char c = unitText[i];
        if (c == '\n' || (quoted ? c == '"' : c == ' ')) break;
        if (quoted && c == '\\' && i + 1 < unitText.size()) {
            program += unitText[++i];
        } else if ((c == '%' || c == '$') && i + 1 < unitText.size() && unitText[i + 1] == c) {
            program += unitText[++i];
        } else {
            program += c;
        }
    }
    return program;
}

}  // namespace

bool AppService::removeStaleEnablement() {
    const auto link = unitDirectory() / "sockets.target.wants" / (definition_.label + ".socket");
    std::error_code e;
    if (!std::filesystem::is_symlink(link, e)) return false;
    auto unit = std::filesystem::read_symlink(link, e);
    if (e) return false;
    if (unit.is_relative()) unit = link.parent_path() / unit;
    bool stale = !std::filesystem::exists(unit, e);
    if (!stale) {
        const auto service = readWhole(unit.parent_path() / (definition_.label + ".service"));
        const auto program = service ? unitProgram(*service) : std::nullopt;
        stale = !service || (program && !std::filesystem::exists(*program, e));
    }
    if (!stale) return false;
    std::filesystem::remove(link, e);
    requireSuccess(systemctl({"daemon-reload"}));
    return true;
}

void AppService::registerService() {
    rejectLineBreaks(definition_.description);
    const auto dir = unitDirectory();
    writeFileAtomically(dir / (definition_.label + ".service"), serviceUnitText());
    writeFileAtomically(dir / (definition_.label + ".socket"), socketUnitText());
    requireSuccess(systemctl({"daemon-reload"}));
    requireSuccess(systemctl({"enable", "--now", definition_.label + ".socket"}));
}

void AppService::unregisterService() {
    if (!isRegistered()) throw Error(kDomain, 1, "The agent " + definition_.label + " is not registered");
    requireSuccess(systemctl({"disable", "--now", definition_.label + ".socket"}));
    requireSuccess(systemctl({"stop", definition_.label + ".service"}));
    const auto dir = unitDirectory();
    std::filesystem::remove(dir / (definition_.label + ".socket"));
    std::filesystem::remove(dir / (definition_.label + ".service"));
    requireSuccess(systemctl({"daemon-reload"}));
}

// Legacy agents

namespace legacy {

namespace {

std::filesystem::path pidFile(const AgentDefinition& d) { return d.socket.string() + ".pid"; }

// The instance a client started, if it still runs this program or one
// that has since been replaced by a new version at its path.
std::optional<pid_t> runningInstance(const AgentDefinition& d) {
    std::ifstream in(pidFile(d));
    long pid = 0;
    if (!(in >> pid) || pid <= 0) return std::nullopt;
    if (processRunsProgram(static_cast<pid_t>(pid), d.program)) return static_cast<pid_t>(pid);
    std::error_code e;
    auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", e);
    if (!e && exe.string() == d.program.string() + " (deleted)") return static_cast<pid_t>(pid);
    return std::nullopt;
}

}  // namespace

void writeDefinition(const AgentDefinition& d, const std::filesystem::path& file) {
    nlohmann::json json = {{"Label", d.label},
                           {"Description", d.description},
                           {"Program", d.program.string()},
                           {"Arguments", d.arguments},
                           {"Socket", d.socket.string()},
                           {"Version", d.version}};
    writeFileAtomically(file, json.dump(2) + "\n");
}

std::optional<AgentDefinition> readDefinition(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    try {
        auto json = nlohmann::json::parse(in);
        AgentDefinition d;
        d.label = json.at("Label").get<std::string>();
        d.description = json.at("Description").get<std::string>();
        d.program = json.at("Program").get<std::string>();
        d.arguments = json.at("Arguments").get<std::vector<std::string>>();
        d.socket = json.at("Socket").get<std::string>();
        d.version = json.value("Version", "");  // absent from definitions of earlier versions
        return d;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

bool isCurrent(const AgentDefinition& definition, const std::filesystem::path& file) {
    if (readDefinition(file) != definition) return false;
    auto pid = runningInstance(definition);
    return !pid || processRunsProgram(*pid, definition.program);
}

CommandResult unload(const std::filesystem::path& file) {
    CommandResult result{0, "", {"unload", file.string()}};
    auto d = readDefinition(file);
    if (!d) {
        result.status = 1;
        result.output = "no agent definition at " + file.string();
        return result;
    }
    auto pid = runningInstance(*d);
    if (!pid) return result;
    kill(*pid, SIGTERM);
    for (int i = 0; i < 500 && kill(*pid, 0) == 0 && runningInstance(*d); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (runningInstance(*d)) {
        result.status = 1;
        result.output = "the agent did not stop";
        return result;
    }
    std::filesystem::remove(pidFile(*d));
    return result;
}

CommandResult load(const std::filesystem::path& file) {
    CommandResult result{0, "", {"load", file.string()}};
    auto d = readDefinition(file);
    if (!d) {
        result.status = 1;
        result.output = "no agent definition at " + file.string();
    } else if (access(d->program.c_str(), X_OK) != 0) {
        result.status = 1;
        result.output = "the program " + d->program.string() + " cannot run";
    }
    return result;
}

bool startIfNeeded(const std::filesystem::path& file, std::chrono::milliseconds bound) {
    auto d = readDefinition(file);
    if (!d) return false;
    if (acceptsConnections(d->socket)) return true;
    // One start at a time: whoever holds the lock starts, the others find
    // the socket accepting once they get it. Not "<socket>.lock": the
    // service itself takes that one while it binds, and would find it held.
    int lock = open((d->socket.string() + ".start").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0) return false;
    flock(lock, LOCK_EX);
    bool ready = acceptsConnections(d->socket);
    if (!ready) {
        // The process runs on after this object, unobserved; its exit is
        // reaped. The list is never destroyed: a start on a worker may still
        // add to it while the program exits.
        static std::mutex startedMutex;
        static auto& started = *new std::vector<std::unique_ptr<Process>>;
        auto process = std::make_unique<Process>();
        process->setExecutable(d->program.string());
        process->setArguments(d->arguments);
        process->setStandardInput(Process::Stream::null);
        process->setStandardOutput(Process::Stream::null);
        try {
            process->launch();
            std::ofstream(pidFile(*d)) << process->processIdentifier() << "\n";
            const auto giveUp = std::chrono::steady_clock::now() + bound;
            while (!(ready = acceptsConnections(d->socket)) && process->isRunning() &&
                   std::chrono::steady_clock::now() < giveUp) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            std::lock_guard guard(startedMutex);
            started.push_back(std::move(process));
        } catch (const Error&) {
            ready = false;
        }
    }
    flock(lock, LOCK_UN);
    close(lock);
    return ready;
}

}  // namespace legacy

// LoginItem

std::filesystem::path LoginItem::entryPath() const { return configHome() / "autostart" / (name_ + ".desktop"); }

std::string LoginItem::entryText() const {
    rejectLineBreaks(name_);
    rejectLineBreaks(displayName_);
    rejectLineBreaks(icon_);
    std::string exec = quoteForDesktopEntry(program_.string());
    for (const auto& a : arguments_) exec += " " + quoteForDesktopEntry(a);
    rejectLineBreaks(program_.string());
    auto escaped = [](const std::string& value) {
        std::string text;
        for (char c : value) text += (c == '\\') ? std::string("\\\\") : std::string(1, c);
        return text;
    };
    // TryExec: once the program is removed, the desktop skips the entry.
    std::string text = "[Desktop Entry]\nType=Application\nName=" + escaped(displayName_.empty() ? name_ : displayName_) +
                       "\nExec=" + exec + "\nTryExec=" + escaped(program_.string()) + "\n";
    if (!icon_.empty()) text += "Icon=" + icon_ + "\n";
    return text + "X-GNOME-Autostart-enabled=true\n";
}

LoginItem::Status LoginItem::status() const {
    if (!platform::configHome()) return Status::notRegistered;
    std::error_code ignored;
    return std::filesystem::exists(entryPath(), ignored) ? Status::enabled : Status::notRegistered;
}

void LoginItem::registerItem() {
    try {
        writeFileAtomically(entryPath(), entryText());
    } catch (const std::filesystem::filesystem_error& e) {
        throw Error(kDomain, e.code().value(), e.what());
    }
}

void LoginItem::rewriteIfStale() {
    const auto written = readWhole(entryPath());
    if (!written) return;
    const bool turnedOff = written->find("\nHidden=true") != std::string::npos ||
                           written->find("\nX-GNOME-Autostart-enabled=false") != std::string::npos;
    if (*written != entryText() && !turnedOff) registerItem();
}

void LoginItem::unregisterItem() {
    std::error_code e;
    if (!std::filesystem::remove(entryPath(), e)) {
        throw Error(kDomain, 1, "The login item " + name_ + " is not registered");
    }
}

}  // namespace platform::launch
