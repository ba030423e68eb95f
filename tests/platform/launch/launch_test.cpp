#include <gtest/gtest.h>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <latch>
#include <sstream>
#include <thread>

#include "platform/core/error.hpp"
#include "platform/core/user_folders.hpp"
#include "platform/launch/launch.hpp"
#include "platform/process/process.hpp"
#include "tests/support/polling.hpp"
#include "tests/support/scratch.hpp"

using namespace platform::launch;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A temporary home with a stand-in systemctl that records its arguments.
class LaunchTest : public ::testing::Test {
protected:
    LaunchTest() {
        std::filesystem::create_directories(home / "bin");
        const auto tool = home / "bin" / "systemctl";
        std::ofstream(tool) << "#!/bin/sh\necho \"$@\" >> \"" << (home / "systemctl.log").string()
                            << "\"\n[ -n \"$SYSTEMCTL_FAIL\" ] && { echo \"unit failed\" >&2; exit 1; }\nexit 0\n";
        chmod(tool.c_str(), 0755);
    }
    std::vector<std::string> systemctlRuns() const {
        std::vector<std::string> lines;
        std::ifstream in(home / "systemctl.log");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    TempDir home;
    ScopedEnv homeEnv{"HOME", home.path().string()};
    ScopedEnv config{"XDG_CONFIG_HOME", (home / "config").string()};
    ScopedEnv runtime{"XDG_RUNTIME_DIR", (home / "runtime").string()};
    ScopedEnv path{"PATH", (home / "bin").string() + ":" + std::getenv("PATH")};
    AgentDefinition agent{"org.example.Agent", "Example agent", "/opt/My Apps/agent", {"--serve", "50%"},
                          home / "runtime" / "agent.sock", ""};
};

TEST_F(LaunchTest, RegisteringWritesBothUnitsReloadsAndEnablesTheSocket) {
    AppService service(agent);
    EXPECT_FALSE(service.isRegistered());
    service.registerService();
    EXPECT_TRUE(service.isRegistered());
    const auto dir = home / "config" / "systemd" / "user";
    EXPECT_EQ(readFile(dir / "org.example.Agent.service"),
              "[Unit]\nDescription=Example agent\nRequires=org.example.Agent.socket\n\n[Service]\n"
              "ExecStart=\"/opt/My Apps/agent\" \"--serve\" \"50%%\"\n");
    agent.version = "2.0";
    EXPECT_NE(AppService(agent).serviceUnitText().find("Requires=org.example.Agent.socket\nX-Version=2.0\n"),
              std::string::npos);
    EXPECT_NE(readFile(dir / "org.example.Agent.socket").find("ListenStream=" + agent.socket.string() + "\nSocketMode=0600\n"),
              std::string::npos);
    EXPECT_EQ(systemctlRuns(),
              (std::vector<std::string>{"--user daemon-reload", "--user enable --now org.example.Agent.socket"}));
}

// A purge removes the packaged units but not the user's enablement link;
// a development build's program may go while its units stay.
TEST_F(LaunchTest, AnEnablementLinkWhoseUnitOrProgramIsGoneIsRemoved) {
    const auto wants = home / "config" / "systemd" / "user" / "sockets.target.wants";
    const auto link = wants / "org.example.Agent.socket";
    const auto units = home / "usr" / "lib" / "systemd" / "user";
    const auto program = home / "usr" / "bin" / "agent";
    std::filesystem::create_directories(wants);
    std::filesystem::create_directories(units);
    std::filesystem::create_directories(program.parent_path());
    agent.program = program;
    AppService service(agent);
    auto install = [&] {
        std::ofstream(units / "org.example.Agent.socket") << service.socketUnitText();
        std::ofstream(units / "org.example.Agent.service") << service.serviceUnitText();
        std::ofstream(program) << "#!/bin/sh\n";
        std::filesystem::remove(link);
        std::filesystem::create_symlink(units / "org.example.Agent.socket", link);
    };

    install();
    EXPECT_FALSE(service.removeStaleEnablement()) << "unit and program in place";
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(systemctlRuns().empty());

    std::filesystem::remove(units / "org.example.Agent.socket");
    std::filesystem::remove(units / "org.example.Agent.service");
    std::filesystem::remove(program);
    EXPECT_TRUE(service.removeStaleEnablement()) << "purged";
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_EQ(systemctlRuns(), std::vector<std::string>{"--user daemon-reload"});

    install();
    std::filesystem::remove(program);
    EXPECT_TRUE(service.removeStaleEnablement()) << "the program is gone";
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    EXPECT_FALSE(service.removeStaleEnablement()) << "nothing left to remove";
}

TEST_F(LaunchTest, UnregisteringRemovesTheUnitsAndFailsWhenNothingIsRegistered) {
    AppService service(agent);
    EXPECT_THROW(service.unregisterService(), platform::Error);
    EXPECT_TRUE(systemctlRuns().empty());
    service.registerService();
    service.unregisterService();
    EXPECT_FALSE(service.isRegistered());
    EXPECT_FALSE(std::filesystem::exists(home / "config" / "systemd" / "user" / "org.example.Agent.service"));
    auto runs = systemctlRuns();
    EXPECT_EQ(std::vector<std::string>(runs.begin() + 2, runs.end()),
              (std::vector<std::string>{"--user disable --now org.example.Agent.socket",
                                        "--user stop org.example.Agent.service", "--user daemon-reload"}));
}

TEST_F(LaunchTest, FailingSystemctlFailsTheRegistrationWithItsOutput) {
    ScopedEnv fail("SYSTEMCTL_FAIL", "1");
    try {
        AppService(agent).registerService();
        FAIL() << "no error";
    } catch (const platform::Error& e) {
        EXPECT_NE(std::string(e.what()).find("unit failed"), std::string::npos) << e.what();
    }
}

TEST_F(LaunchTest, UserManagerIsDetectedByItsPrivateSocket) {
    EXPECT_FALSE(userServiceManagerRuns());
    std::filesystem::create_directories(home / "runtime" / "systemd");
    std::ofstream(home / "runtime" / "systemd" / "private");
    EXPECT_TRUE(userServiceManagerRuns());
}

TEST_F(LaunchTest, LoginItemRegistersAsAnAutostartEntryAndUnregisters) {
    LoginItem item("Example", "/opt/My Apps/example", {"--hidden"});
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
    item.registerItem();
    EXPECT_EQ(item.status(), LoginItem::Status::enabled);
    EXPECT_EQ(readFile(home / "config" / "autostart" / "Example.desktop"),
              "[Desktop Entry]\nType=Application\nName=Example\nExec=\"/opt/My Apps/example\" --hidden\n"
              "TryExec=/opt/My Apps/example\nX-GNOME-Autostart-enabled=true\n");
    item.unregisterItem();
    EXPECT_EQ(item.status(), LoginItem::Status::notRegistered);
    EXPECT_THROW(item.unregisterItem(), platform::Error);

    // The file keeps its name; the desktop shows the name and icon given.
    LoginItem shown("org.example", "/usr/bin/example", {}, "Example", "example");
    EXPECT_EQ(shown.entryText(),
              "[Desktop Entry]\nType=Application\nName=Example\nExec=/usr/bin/example\nTryExec=/usr/bin/example\n"
              "Icon=example\nX-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(shown.entryPath(), home / "config" / "autostart" / "org.example.desktop");
}

// An upgrade replaces the program's file while it runs: the entry written
// then names the installed path, not the kernel's "<path> (deleted)".
TEST_F(LaunchTest, TheEntryOfAProgramWhoseFileWasReplacedNamesItsInstalledPath) {
    const auto program = home / "bin" / "example";
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file("/bin/sleep", program);
    platform::Process running;
    running.setExecutable(program.string());
    running.setArguments({"60"});
    running.launch();
    std::filesystem::copy_file(program, home / "example.new");
    std::filesystem::rename(home / "example.new", program);

    const auto path = programOfProcess(running.processIdentifier());
    running.kill();
    running.waitUntilExit();
    EXPECT_EQ(path, program);
    LoginItem item("Example", path);
    EXPECT_EQ(item.entryText(), "[Desktop Entry]\nType=Application\nName=Example\nExec=" + program.string() +
                                    "\nTryExec=" + program.string() + "\nX-GNOME-Autostart-enabled=true\n");
}

// What an older release wrote is brought up to date at start; no entry, or
// one the desktop turned off, stays as it is.
TEST_F(LaunchTest, AStaleLoginItemIsRewrittenAndATurnedOffOneKept) {
    LoginItem item("Example", "/usr/bin/example", {"--hidden"});
    const auto entry = home / "config" / "autostart" / "Example.desktop";
    item.rewriteIfStale();
    EXPECT_FALSE(std::filesystem::exists(entry)) << "nothing registered, nothing written";

    const std::string older[] = {
        "[Desktop Entry]\nType=Application\nName=Example\nExec=/usr/bin/example --hidden\n",
        "[Desktop Entry]\nType=Application\nName=Example\nExec=\"/usr/bin/example (deleted)\" --hidden\n"
        "TryExec=/usr/bin/example (deleted)\nX-GNOME-Autostart-enabled=true\n",
    };
    for (const auto& text : older) {
        std::filesystem::create_directories(entry.parent_path());
        std::ofstream(entry) << text;
        item.rewriteIfStale();
        EXPECT_EQ(readFile(entry), item.entryText());
    }

    const std::string turnedOff = older[0] + "X-GNOME-Autostart-enabled=false\n";
    std::ofstream(entry) << turnedOff;
    item.rewriteIfStale();
    EXPECT_EQ(readFile(entry), turnedOff);
}

struct Quote {
    const char* name;
    std::string word;
    std::string unit;
    std::string desktop;
};
void PrintTo(const Quote& q, std::ostream* os) { *os << q.name; }

class QuotingTest : public ::testing::TestWithParam<Quote> {};

TEST_P(QuotingTest, WordsSurviveBothFormats) {
    EXPECT_EQ(quoteForUnit(GetParam().word), GetParam().unit);
    EXPECT_EQ(quoteForDesktopEntry(GetParam().word), GetParam().desktop);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuotingTest,
    ::testing::Values(Quote{"Plain", "/usr/bin/agent", "\"/usr/bin/agent\"", "/usr/bin/agent"},
                      Quote{"Blank", "/opt/My App/a", "\"/opt/My App/a\"", "\"/opt/My App/a\""},
                      Quote{"Percent", "50%", "\"50%%\"", "50%%"},
                      Quote{"Dollar", "a$b", "\"a$$b\"", "\"a\\\\$b\""},
                      Quote{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\"", "\"a\\\\\"b\\\\\\\\c\""},
                      Quote{"Empty", "", "\"\"", "\"\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QuotingLineBreakTest, LineBreaksAreRefused) {
    EXPECT_THROW(quoteForUnit("a\nb"), platform::Error);
    EXPECT_THROW(quoteForDesktopEntry("a\rb"), platform::Error);
}

class LegacyAgentTest : public LaunchTest {
protected:
    LegacyAgentTest() {
        std::filesystem::create_directories(home / "runtime");
        agent.program = testing_support::builtPath("tests/platform/launch/fake_agent");
        agent.arguments = {agent.socket.string(), (home / "starts").string(), gate.string()};
        legacy::writeDefinition(agent, file);
        std::ofstream{gate};
    }
    ~LegacyAgentTest() override { legacy::unload(file); }
    std::vector<std::string> starts() const {
        std::vector<std::string> pids;
        std::ifstream in(home / "starts");
        for (std::string line; std::getline(in, line);) pids.push_back(line);
        return pids;
    }
    std::filesystem::path file = home / "config" / "agents" / "org.example.Agent.json";
    // The agent listens once this file exists.
    std::filesystem::path gate = home / "agent-may-listen";
};

TEST_F(LegacyAgentTest, DefinitionReadsBackAndLoadChecksTheProgram) {
    auto back = legacy::readDefinition(file);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->program, agent.program);
    EXPECT_EQ(back->arguments, agent.arguments);
    EXPECT_EQ(legacy::load(file).status, 0);
    agent.program = home / "missing";
    legacy::writeDefinition(agent, file);
    EXPECT_EQ(legacy::load(file).status, 1);
    EXPECT_FALSE(legacy::readDefinition(home / "nothing.json"));
}

TEST_F(LegacyAgentTest, ClientsStartOneInstanceWhenTheSocketIsAbsentAndUnloadStopsIt) {
    // The agent started by the first client listens only after every client
    // has set out, so they all meet the start in progress.
    std::filesystem::remove(gate);
    std::vector<std::thread> clients;
    std::atomic<int> reached{0};
    std::latch setOut(4);
    for (int i = 0; i < 4; ++i) {
        clients.emplace_back([&] {
            setOut.count_down();
            reached += legacy::startIfNeeded(file) ? 1 : 0;
        });
    }
    setOut.wait();
    EXPECT_TRUE(testing_support::eventually([&] { return starts().size() == 1; }));
    std::ofstream{gate};
    for (auto& t : clients) t.join();
    EXPECT_EQ(reached, 4);
    ASSERT_EQ(starts().size(), 1u);
    EXPECT_TRUE(legacy::startIfNeeded(file));
    EXPECT_EQ(starts().size(), 1u);

    const pid_t pid = std::stoi(starts()[0]);
    EXPECT_EQ(legacy::unload(file).status, 0);
    EXPECT_TRUE(testing_support::eventually([&] { return kill(pid, 0) != 0; }));  // ended and reaped
    EXPECT_TRUE(legacy::startIfNeeded(file));
    EXPECT_EQ(starts().size(), 2u);
}

TEST_F(LegacyAgentTest, AnInstanceOfAReplacedProgramIsNoLongerCurrentAndUnloadStillStopsIt) {
    // A copy of the agent that an update can replace at its path.
    const auto program = home / "agent";
    std::filesystem::copy_file(agent.program, program);
    agent.program = program;
    agent.version = "1.0";
    legacy::writeDefinition(agent, file);
    EXPECT_EQ(legacy::readDefinition(file), agent);
    ASSERT_TRUE(legacy::startIfNeeded(file));
    EXPECT_TRUE(legacy::isCurrent(agent, file));

    AgentDefinition newer = agent;
    newer.version = "1.1";
    EXPECT_FALSE(legacy::isCurrent(newer, file));

    std::filesystem::copy_file(program, home / "agent.new");
    std::filesystem::rename(home / "agent.new", program);
    EXPECT_FALSE(legacy::isCurrent(agent, file)) << "the instance runs the replaced program";
    const pid_t pid = std::stoi(starts().at(0));
    EXPECT_EQ(legacy::unload(file).status, 0);
    EXPECT_TRUE(testing_support::eventually([&] { return kill(pid, 0) != 0; }));
    EXPECT_TRUE(legacy::isCurrent(agent, file)) << "nothing runs";
}

TEST_F(LegacyAgentTest, NothingStartsWithoutADefinition) {
    std::filesystem::remove(file);
    EXPECT_FALSE(legacy::startIfNeeded(file));
    EXPECT_TRUE(starts().empty());
}

TEST_F(LaunchTest, WithHomeUnsetTheEntriesGoToThePasswordDatabasesHome) {
    ScopedEnv noHome("HOME", std::nullopt);
    ScopedEnv noConfig("XDG_CONFIG_HOME", std::nullopt);
    const passwd* entry = getpwuid(getuid());
    ASSERT_TRUE(entry && entry->pw_dir && entry->pw_dir[0] == '/') << "this account has no home in the password database";
    const std::filesystem::path own = entry->pw_dir;
    EXPECT_EQ(platform::homeFolder(), own);
    EXPECT_EQ(LoginItem("Example", "/opt/example").entryPath(), own / ".config" / "autostart" / "Example.desktop");
    EXPECT_EQ(AppService::unitDirectory(), own / ".config" / "systemd" / "user");
}

TEST_F(LaunchTest, WithoutAnyHomeFolderNothingIsWrittenAndNothingReadsAsRegistered) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to take a uid the password database does not name";
    // A real uid with no entry while the effective one stays root, so a write
    // anywhere, "/" included, would succeed and show.
    const uid_t nobodyKnown = 54321;
    ASSERT_EQ(getpwuid(nobodyKnown), nullptr);
    TempDir workingFolder;
    const std::filesystem::path written[] = {"/.config/autostart/Example.desktop",
                                             "/.config/systemd/user/org.example.Agent.socket"};
    for (const auto& file : written) ASSERT_FALSE(std::filesystem::exists(file)) << file;
    const pid_t child = fork();
    if (child == 0) {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) unsetenv(name);
        if (setresuid(nobodyKnown, 0, 0) != 0 || chdir(workingFolder.path().c_str()) != 0) _exit(90);
        if (platform::homeFolder() || platform::configHome()) _exit(1);
        LoginItem item("Example", "/opt/example");
        if (item.status() != LoginItem::Status::notRegistered) _exit(2);
        try {
            item.registerItem();
            _exit(3);
        } catch (const platform::Error&) {
        }
        AppService service(agent);
        if (service.isRegistered() || service.isCurrent()) _exit(4);
        try {
            service.registerService();
            _exit(5);
        } catch (const platform::Error&) {
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "step " << WEXITSTATUS(status) << " failed";
    for (const auto& file : written) {
        EXPECT_FALSE(std::filesystem::exists(file)) << file << " was written";
        std::filesystem::remove(file);
    }
    EXPECT_TRUE(std::filesystem::is_empty(workingFolder.path())) << "written into the working folder";
}

}  // namespace
