// The chat history of quillo as a user runs it: the program is ended in the
// middle of a slowly streamed answer in each way a session ends a program,
// and another program reads what was kept; and it starts, saying why, where
// the history cannot be opened or is held by another program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include "platform/process/process.hpp"
#include "quillo/chat_store/app_database.hpp"
#include "quillo/chat_store/thread.hpp"
#include "quillo/llm/llm_manager.hpp"
#include "tests/fakes/chat_provider/fake_chat_provider.hpp"
#include "tests/quillo/chat_store/chat_store_fixture.hpp"
#include "tests/quillo/program/quillo_process.hpp"
#include "tests/support/main_thread_probe.hpp"
#include "tests/support/polling.hpp"
#include "tests/support/sanitizers.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/xvfb.hpp"

namespace {

using fakes::ChatReply;
using testing_support::QuilloProcess;
using testing_support::RunningProgram;

const std::string kQuit = std::string("interrupted: ") + quillo::LLMManager::kQuitReason;
const std::string kStopped = std::string("interrupted: ") + quillo::Message::kStoppedReason;

// What xdotool printed, or nothing when it failed.
std::optional<std::string> xdotoolOutput(const std::string& display, const std::vector<std::string>& arguments) {
    RunningProgram xdotool("/usr/bin/xdotool", arguments, {"DISPLAY=" + display, "PATH=/usr/bin:/bin"});
    auto end = xdotool.process().waitUntilExit();
    if (end.reason != platform::Process::TerminationReason::exit || end.status != 0) return std::nullopt;
    return xdotool.output();
}

bool xdotool(const std::string& display, const std::vector<std::string>& arguments) {
    return xdotoolOutput(display, arguments).has_value();
}

// The quillo windows shown on the display.
std::vector<std::string> shownWindows(const std::string& display) {
    std::istringstream listed(xdotoolOutput(display, {"search", "--onlyvisible", "--class", "quillo"}).value_or(""));
    std::vector<std::string> windows;
    for (std::string window; std::getline(listed, window);) windows.push_back(window);
    return windows;
}

// The test's desktop: the program's X server, with a tray host when asked
// (started before the window manager, so that it keeps its place at the
// top right), and a window manager, as on a desktop: a click gives a window
// the keyboard. A test may kill the server under the program.
class Desktop {
public:
    explicit Desktop(bool withTray = false) {
        auto* x = testing_support::XvfbServer::shared();
        if (!x) return;
        if (withTray) {
            tray_ = std::make_unique<RunningProgram>(FAKE_TRAY_HOST, std::vector<std::string>{},
                                                     std::vector<std::string>{"DISPLAY=" + x->display()});
            if (!tray_->waitForOutput("ready")) return;
        }
        managers_ = testing_support::DesktopManagers::start(false);
        if (managers_) display_ = x->display();
    }
    const std::string& display() const { return display_; }
    RunningProgram& tray() { return *tray_; }
    void killServer() { ::kill(testing_support::XvfbServer::shared()->processIdentifier(), SIGKILL); }

private:
    std::unique_ptr<RunningProgram> tray_;
    std::unique_ptr<testing_support::DesktopManagers> managers_;
    std::string display_;
};

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// The messages another program reads in the data folder, as "user" or
// "answer", the stored status and the text, tab-separated.
std::vector<std::string> storedMessages(const testing_support::TempDir& home) {
    testing_support::ScopedEnv dataHome("XDG_DATA_HOME", (home.path() / "data").string());
    return quillo::readHistoryInOtherProcess().lines;
}

class HistoryOfTheProgram : public ::testing::Test {
protected:
    HistoryOfTheProgram() {
        std::filesystem::create_directories(home.path() / "runtime");
        ::chmod((home.path() / "runtime").c_str(), 0700);
    }

    // quillo with the test's folders, on a bus of the test's own.
    std::unique_ptr<QuilloProcess> start(std::vector<std::string> extra, std::vector<std::string> arguments = {},
                                         std::vector<std::string> prefix = {}) {
        extra.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
        return std::make_unique<QuilloProcess>(home, extra, std::move(arguments), std::move(prefix));
    }
    ~HistoryOfTheProgram() override { testing_support::stopProcessesStartedFor(home.path() / "runtime"); }

    // quillo on the display with its chat open (the window goes into
    // `chatWindow`).
    std::unique_ptr<QuilloProcess> openChatOn(const std::string& display) {
        const std::vector<std::string> extra{"QT_QPA_PLATFORM=xcb", "DISPLAY=" + display,
                                             "QUILLO_CHAT_BASE_URL=" + provider.baseURL()};
        auto quillo = start(extra);
        EXPECT_TRUE(quillo->waitForOutput("MessageListVM init")) << quillo->output();
        // The chat key, from a second launch: the chat window is the one
        // that comes up.
        const auto before = shownWindows(display);
        start(extra, {"--toggle-chat"})->process().waitUntilExit();
        EXPECT_TRUE(testing_support::eventually([&] {
            for (const auto& window : shownWindows(display)) {
                if (std::find(before.begin(), before.end(), window) == before.end()) chatWindow = window;
            }
            return !chatWindow.empty();
        })) << quillo->output();
        return quillo;
    }

    // The question typed into the open chat and sent with Return.
    void ask(const std::string& display, QuilloProcess& quillo, const std::string& question) {
        // A click into the composer at the window's foot, then the keys.
        EXPECT_TRUE(xdotool(display, {"mousemove", "--window", chatWindow, "200", "660", "click", "1"}));
        EXPECT_TRUE(xdotool(display, {"type", "--delay", "20", question}));
        EXPECT_TRUE(xdotool(display, {"key", "Return"}));
        EXPECT_TRUE(quillo.waitForOutput("LLMManager sendMessage")) << quillo.output();
    }

    std::unique_ptr<QuilloProcess> askOn(const std::string& display, const std::string& question) {
        auto quillo = openChatOn(display);
        ask(display, *quillo, question);
        return quillo;
    }

    testing_support::TempDir home;
    testing_support::PrivateSessionBus bus{home.path()};
    fakes::FakeChatProvider provider;
    std::string chatWindow;
};

// A slow answer: a word every 200 ms for 20 s.
ChatReply slowAnswer() {
    std::vector<std::string> words;
    for (int i = 0; i < 100; ++i) words.push_back("w" + std::to_string(i) + " ");
    auto reply = ChatReply::streamed(words);
    reply.delay = std::chrono::milliseconds(200);
    return reply;
}

struct Ending {
    const char* name;
    // Ends the program; the X server may be killed instead.
    std::function<void(QuilloProcess&, Desktop&)> end;
    platform::Process::TerminationReason reason;
    int status;
    const std::string* stored;
};

class EndedMidAnswer : public HistoryOfTheProgram, public ::testing::WithParamInterface<Ending> {};

TEST_P(EndedMidAnswer, theAnswerSoFarIsKeptMarked) {
    const auto& ending = GetParam();
    Desktop x;
    ASSERT_FALSE(x.display().empty()) << "no X server or window manager";
    provider.setDefault(slowAnswer());
    auto quillo = askOn(x.display(), "how slow");
    // Two seconds of answer: the row holds at least the first words.
    std::vector<std::string> stored;
    ASSERT_TRUE(testing_support::eventually(
        [&] {
            stored = storedMessages(home);
            return stored.size() == 2 && stored[1].find("w8 ") != std::string::npos;
        },
        std::chrono::seconds(20)))
        << joined(stored) << quillo->output();
    EXPECT_EQ(stored[0], "user\tcomplete\thow slow");
    EXPECT_TRUE(stored[1].starts_with("answer\t" + kStopped + "\tw0 w1 ")) << stored[1];

    ending.end(*quillo, x);
    auto ended = quillo->process().waitUntilExit();
    EXPECT_EQ(ended.reason, ending.reason) << quillo->output();
    EXPECT_EQ(ended.status, ending.status) << quillo->output();
    stored = storedMessages(home);
    ASSERT_EQ(stored.size(), 2u) << quillo->output();
    EXPECT_EQ(stored[0], "user\tcomplete\thow slow");
    EXPECT_TRUE(stored[1].starts_with("answer\t" + *ending.stored + "\tw0 w1 ")) << stored[1];
    EXPECT_NE(stored[1].find("w8 "), std::string::npos) << stored[1];
}

void signal(QuilloProcess& quillo, int number) { ::kill(quillo.process().processIdentifier(), number); }

INSTANTIATE_TEST_SUITE_P(
    Endings, EndedMidAnswer,
    ::testing::Values(
        Ending{"sigterm", [](QuilloProcess& q, Desktop&) { signal(q, SIGTERM); },
               platform::Process::TerminationReason::exit, 0, &kQuit},
        Ending{"sighup", [](QuilloProcess& q, Desktop&) { signal(q, SIGHUP); },
               platform::Process::TerminationReason::exit, 0, &kQuit},
        Ending{"sigkill", [](QuilloProcess& q, Desktop&) { signal(q, SIGKILL); },
               platform::Process::TerminationReason::uncaughtSignal, SIGKILL, &kStopped},
        Ending{"theXServerGoes", [](QuilloProcess&, Desktop& x) { x.killServer(); },
               platform::Process::TerminationReason::exit, 1, &kQuit}),
    [](const auto& info) { return std::string(info.param.name); });

// The user quits from the tray icon's menu while the answer streams.
TEST_F(HistoryOfTheProgram, quitFromTheMenuKeepsTheAnswerSoFarMarked) {
    Desktop x(true);
    ASSERT_FALSE(x.display().empty()) << "no X server or window manager";
    auto& tray = x.tray();
    provider.setDefault(slowAnswer());
    auto quillo = askOn(x.display(), "how slow");
    ASSERT_TRUE(tray.waitForOutput("docked ")) << tray.output();
    const auto docked = tray.output().substr(tray.output().find("docked ") + 7);
    const auto icon = docked.substr(0, docked.find(' '));
    ASSERT_TRUE(testing_support::eventually([&] {
        const auto stored = storedMessages(home);
        return stored.size() == 2 && stored[1].find("w8 ") != std::string::npos;
    }, std::chrono::seconds(20))) << quillo->output();

    // The chat window, over the tray here, goes away with the chat key;
    // the menu opens under the pointer; its last item is Quit.
    start({"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display()}, {"--toggle-chat"})->process().waitUntilExit();
    ASSERT_TRUE(quillo->waitForOutput("hiding app")) << quillo->output();
    const auto shown = shownWindows(x.display());
    ASSERT_TRUE(xdotool(x.display(), {"mousemove", "--window", icon, "8", "8", "click", "1"}));
    std::string menu;
    ASSERT_TRUE(testing_support::eventually([&] {
        for (const auto& window : shownWindows(x.display())) {
            if (std::find(shown.begin(), shown.end(), window) == shown.end()) menu = window;
        }
        return !menu.empty();
    })) << quillo->output();
    const auto geometry = xdotoolOutput(x.display(), {"getwindowgeometry", "--shell", menu}).value_or("");
    const auto height = std::stoi(geometry.substr(geometry.find("HEIGHT=") + 7));
    ASSERT_TRUE(xdotool(x.display(), {"mousemove", "--window", menu, "40", std::to_string(height - 10), "click", "1"}));
    auto ended = quillo->process().waitUntilExit();
    EXPECT_EQ(ended.status, 0) << quillo->output();
    const auto stored = storedMessages(home);
    ASSERT_EQ(stored.size(), 2u) << quillo->output();
    EXPECT_TRUE(stored[1].starts_with("answer\t" + kQuit + "\tw0 w1 ")) << stored[1];
}

// The unsent drafts the history holds, oldest thread first.
std::vector<std::string> storedDrafts(const testing_support::TempDir& home) {
    quillo::db::Database db((home.path() / "data" / "com.tollwick.vrex" / "db.sqlite").string(),
                            quillo::db::Database::Options{});
    std::vector<std::string> drafts;
    db.forEachRow("SELECT draft FROM thread ORDER BY createdOn, rowid", {}, [&](const quillo::db::Row& row) {
        drafts.push_back(row.get<std::optional<std::string>>("draft").value_or(""));
        return true;
    });
    return drafts;
}

// How the program is ended: by SIGTERM, or by "quillo --quit".
class DraftsOfTheProgram : public HistoryOfTheProgram, public ::testing::WithParamInterface<bool> {
protected:
    // Switches tabs with the keys and waits until the window shows the
    // other thread.
    void switchTabs(const std::string& display, QuilloProcess& quillo, const std::string& keys) {
        const auto before = quillo.count("MessageListVM subscribeToThread");
        ASSERT_TRUE(xdotool(display, {"key", keys}));
        const auto switched = [&] { return quillo.count("MessageListVM subscribeToThread") > before; };
        ASSERT_TRUE(testing_support::eventually(switched)) << quillo.output();
    }
};

TEST_P(DraftsOfTheProgram, eachTabsUnsentDraftComesBackInItsTabAndIsSentThere) {
    const bool byQuitCommand = GetParam();
    Desktop x;
    ASSERT_FALSE(x.display().empty()) << "no X server or window manager";
    const auto& display = x.display();
    provider.setDefault(ChatReply::streamed({"ok"}));
    auto quillo = openChatOn(display);
    ASSERT_TRUE(xdotool(display, {"mousemove", "--window", chatWindow, "200", "660", "click", "1"}));
    std::string twelveLines;
    for (int i = 1; i <= 12; ++i) {
        const std::string line = "line " + std::to_string(i);
        twelveLines += (i > 1 ? "\n" : "") + line;
        ASSERT_TRUE(xdotool(display, {"type", "--delay", "10", line}));
        if (i < 12) {
            ASSERT_TRUE(xdotool(display, {"key", "shift+Return"}));
        }
    }
    switchTabs(display, *quillo, "ctrl+n");
    ASSERT_TRUE(xdotool(display, {"type", "--delay", "10", "in the new tab"}));
    // The key for the next tab, on the newest one, only says so: once it
    // has, the keys typed before it are in.
    const std::string newest = "switchToNextTab active thread already the newest one";
    ASSERT_TRUE(xdotool(display, {"key", "ctrl+shift+bracketright"}));
    ASSERT_TRUE(quillo->waitForOutput(newest)) << quillo->output();
    if (byQuitCommand) {
        start({}, {"--quit"})->process().waitUntilExit();
    } else {
        ::kill(quillo->process().processIdentifier(), SIGTERM);
    }
    auto ended = quillo->process().waitUntilExit();
    EXPECT_EQ(ended.status, 0) << quillo->output();
    EXPECT_EQ(storedDrafts(home), (std::vector<std::string>{twelveLines, "in the new tab"})) << quillo->output();
    EXPECT_TRUE(storedMessages(home).empty());

    // Started again, the newest tab shows its draft; Return sends it there,
    // and the older tab's draft is sent from the older tab.
    chatWindow.clear();
    quillo = openChatOn(display);
    ASSERT_TRUE(xdotool(display, {"mousemove", "--window", chatWindow, "200", "660", "click", "1"}));
    ASSERT_TRUE(xdotool(display, {"key", "Return"}));
    ASSERT_TRUE(testing_support::eventually([&] { return storedMessages(home).size() == 2; })) << quillo->output();
    switchTabs(display, *quillo, "ctrl+shift+bracketleft");
    ASSERT_TRUE(xdotool(display, {"key", "Return"}));
    std::vector<std::string> expected{"user\tcomplete\tin the new tab", "answer\tcomplete\tok",
                                      "user\tcomplete\tline 1"};
    for (int i = 2; i <= 12; ++i) expected.push_back("line " + std::to_string(i));
    expected.push_back("answer\tcomplete\tok");
    std::vector<std::string> stored;
    EXPECT_TRUE(testing_support::eventually([&] {
        stored = storedMessages(home);
        return stored == expected;
    })) << joined(stored) << quillo->output();
    ASSERT_TRUE(testing_support::eventually([&] { return storedDrafts(home) == std::vector<std::string>{"", ""}; }))
        << quillo->output();
    // Each into its own thread.
    quillo::db::Database db((home.path() / "data" / "com.tollwick.vrex" / "db.sqlite").string(),
                            quillo::db::Database::Options{});
    std::vector<std::string> questions;
    db.forEachRow("SELECT message.text FROM message JOIN thread ON message.threadId = thread.id "
                  "WHERE message.isFromUser ORDER BY thread.createdOn, thread.rowid",
                  {}, [&](const quillo::db::Row& row) {
                      questions.push_back(row.get<std::string>("text"));
                      return true;
                  });
    EXPECT_EQ(questions, (std::vector<std::string>{twelveLines, "in the new tab"}));
}

INSTANTIATE_TEST_SUITE_P(Endings, DraftsOfTheProgram, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "quitCommand" : "sigterm"); });

// Another program holds the history locked while the user asks: the
// window answers throughout, the user is told the exchange could not be
// saved, and it is saved once the lock is gone.
TEST_F(HistoryOfTheProgram, aLockedHistoryNeitherHoldsUpTheWindowNorLosesTheExchange) {
    ASSERT_TRUE(storedMessages(home).empty());  // a migrated history
    const auto file = home.path() / "data" / "com.tollwick.vrex" / "db.sqlite";
    auto other = std::make_unique<quillo::db::Database>(file.string(), quillo::db::Database::Options{});
    other->execute("BEGIN EXCLUSIVE");
    Desktop x;
    ASSERT_FALSE(x.display().empty()) << "no X server or window manager";
    provider.setDefault(ChatReply::streamed({"answered"}));
    auto quillo = openChatOn(x.display());
    ASSERT_FALSE(chatWindow.empty());
    {
        testing_support::MainThreadProbe probe(std::stoul(chatWindow), quillo->process().processIdentifier());
        ask(x.display(), *quillo, "locked out");
        // Two writes wait out the lock's time-out, one after the other.
        ASSERT_TRUE(testing_support::eventually([&] { return quillo->count("HistoryWriter write failed: database is locked") >= 2; },
                                                std::chrono::seconds(40)))
            << quillo->output();
        EXPECT_TRUE(quillo->waitForOutput("received error text = ")) << quillo->output();
        const auto result = probe.result();
        EXPECT_GE(result.answered, 20);
        // A wait on the history would hold a ping the lock's 5 s time-out;
        // the bound is well under that and over what a loaded machine adds.
        EXPECT_LT(result.longestInProgram, std::chrono::milliseconds(1000) * testing_support::kRealTimeStretch)
            << "the window waited; the longest " << result.longestOnTheClock.count() << " ms on the clock, its "
            << "main thread running " << result.longestWorking.count() << " ms of it and held "
            << result.longestHeld.count() << " ms in calls other than its event loop's wait (" << result.heldIn << ")"
            << "; one ping kept by the main thread " << result.longestInProgram.count() << " ms";
    }
    EXPECT_TRUE(storedMessages(home).empty());
    other->execute("ROLLBACK");
    ASSERT_TRUE(quillo->waitForOutput("HistoryWriter saved the writes kept", std::chrono::seconds(30)))
        << quillo->output();
    EXPECT_EQ(storedMessages(home), (std::vector<std::string>{"user\tcomplete\tlocked out", "answer\tcomplete\tanswered"}));
    EXPECT_TRUE(quillo->process().isRunning());
}

// Set-ups in which the history cannot be opened; each is run behind a
// prefix command. Tests run as root, whom file modes do not stop: the
// prefix drops the privilege that passes them by, so the modes hold as they
// do for a user.
struct Unopenable {
    const char* name;
    std::function<std::vector<std::string>(const std::filesystem::path& home)> arrange;  // the prefix
    const char* said;
};

const std::vector<std::string> kAsAUser = {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search"};

class StartsWithoutItsHistory : public HistoryOfTheProgram, public ::testing::WithParamInterface<Unopenable> {};

TEST_P(StartsWithoutItsHistory, andTheChatSaysWhyAndWhereAndThatNothingIsKept) {
    const auto& setUp = GetParam();
    auto prefix = setUp.arrange(home.path());
    if (prefix.empty()) GTEST_SKIP() << "this machine cannot make the set-up";
    auto quillo = start({"QT_QPA_PLATFORM=offscreen"}, {"--toggle-chat"}, prefix);
    // What the banner says, as the log tells it; the banner itself logs
    // what it shows privately.
    ASSERT_TRUE(quillo->waitForOutput(std::string("AppDatabase error: ") + setUp.said, std::chrono::seconds(30)))
        << quillo->output();
    EXPECT_TRUE(quillo->waitForOutput("what you write is not kept when Quillo ends")) << quillo->output();
    EXPECT_TRUE(quillo->waitForOutput("received error text = ")) << quillo->output();
    EXPECT_TRUE(quillo->process().isRunning()) << quillo->output();
}

// Whether a private mount namespace can be had here.
bool privateMountsWork() {
    platform::Process check;
    check.setExecutable("/usr/bin/unshare");
    check.setArguments({"-m", "/bin/true"});
    check.setStandardError(platform::Process::Stream::null);
    check.launch();
    return check.waitUntilExit().status == 0;
}

INSTANTIATE_TEST_SUITE_P(
    SetUps, StartsWithoutItsHistory,
    ::testing::Values(
        Unopenable{"theDataHomeIsAFile",
                   [](const std::filesystem::path& home) {
                       std::ofstream(home / "data") << "not a folder";
                       return std::vector<std::string>{"/usr/bin/env"};
                   },
                   "The chat history cannot be opened: cannot create "},
        Unopenable{"theHomeIsReadOnly",
                   [](const std::filesystem::path& home) {
                       std::filesystem::create_directories(home / "config");
                       ::chmod(home.c_str(), 0555);
                       auto prefix = kAsAUser;
                       prefix.insert(prefix.end(), {"/usr/bin/env", "-u", "XDG_DATA_HOME"});
                       return prefix;
                   },
                   "The chat history cannot be opened: cannot create "},
        Unopenable{"theFileIsAnotherUsersAlone",
                   [](const std::filesystem::path& home) {
                       testing_support::ScopedEnv dataHome("XDG_DATA_HOME", (home / "data").string());
                       quillo::readHistoryInOtherProcess();
                       const auto file = home / "data" / "com.tollwick.vrex" / "db.sqlite";
                       for (const char* suffix : {"", "-wal", "-shm"}) {
                           const auto path = file.string() + suffix;
                           if (::chown(path.c_str(), 4321, 4321) == 0) ::chmod(path.c_str(), 0600);
                       }
                       return kAsAUser;
                   },
                   "The chat history "},
        Unopenable{"theDiskIsFullWhenTheSharedMemoryFileIsMade",
                   [](const std::filesystem::path& home) -> std::vector<std::string> {
                       if (!privateMountsWork()) return {};
                       const auto made = home / "made";
                       {
                           testing_support::ScopedEnv dataHome("XDG_DATA_HOME", made.string());
                           quillo::readHistoryInOtherProcess();
                       }
                       // The history, without its -shm file, on a small file
                       // system filled to the last byte.
                       const auto data = home / "data";
                       std::filesystem::create_directories(data);
                       return {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                               "mount -t tmpfs -o size=256k tmpfs \"$0\" && mkdir \"$0/com.tollwick.vrex\" && "
                               "cp \"$1/com.tollwick.vrex/db.sqlite\" \"$0/com.tollwick.vrex/\" && "
                               "(cat /dev/zero > \"$0/fill\" 2>/dev/null; true) && shift && exec \"$@\"",
                               data.string(), made.string()};
                   },
                   "The chat history "}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
