// The chat as a screen reader reads it, over the accessibility bus: every
// message exposes its text, every button has a name, the composer is an
// editable text. The window runs here on a private X server; atspi_tree, a
// process of its own, reads it while this process answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <filesystem>
#include <sstream>

#include "platform/ui/announced_as_whole.hpp"
#include "quillo/chat_window/chat_manager.hpp"
#include "quillo/message_list/message_list_view.hpp"
#include "tests/quillo/chat_window/chat_window_fixture.hpp"
#include "tests/support/polling.hpp"
#include "tests/support/processes.hpp"
#include "tests/support/widgets/widget_test.hpp"
#include "tests/support/xvfb.hpp"

namespace quillo {
namespace {

bool onBus = false;

// One object as read: role, name, text (with the Text interface), states.
struct Read {
    std::string role, name, text, states;
};

std::string trimmed(std::string text) {
    const auto start = text.find_first_not_of(' ');
    const auto end = text.find_last_not_of(' ');
    return start == std::string::npos ? "" : text.substr(start, end - start + 1);
}

std::vector<Read> parse(const std::string& output) {
    std::vector<Read> read;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        size_t from = 0;
        for (size_t bar; (bar = line.find(" |", from)) != std::string::npos; from = bar + 2) {
            fields.push_back(trimmed(line.substr(from, bar - from)));
        }
        fields.push_back(trimmed(line.substr(from)));
        if (fields.size() == 4) read.push_back({fields[0], fields[1], fields[2], fields[3]});
    }
    return read;
}

class ChatReadAloud : public ChatWindowTest {
protected:
    void SetUp() override {
        if (!onBus) GTEST_SKIP() << "Xvfb, openbox or the accessibility bus is not installed or did not start";
    }

    // What the reader reads of this process, while this process answers;
    // read again until the application has joined the accessibility bus
    // (its registration with the bus's registry takes a moment).
    std::vector<Read> readAloud() {
        const auto reader = std::filesystem::path(QUILLO_BUILD_DIR) / "tests/support/atspi_tree/atspi_tree";
        std::vector<Read> read;
        testing_support::spinEventsUntil(
            [&] {
                testing_support::RunningProgram program(reader.string(), {std::to_string(getpid())});
                if (!testing_support::spinEventsUntil([&] { return program.count("end of tree") > 0; },
                                                      std::chrono::seconds(60))) {
                    return false;
                }
                output = program.output();
                read = parse(output);
                return !read.empty();
            },
            std::chrono::seconds(30));
        EXPECT_FALSE(read.empty()) << "the application is not on the accessibility bus: " << output;
        return read;
    }

    // The reader's last output, for the failures.
    std::string output;
};

// A table's cells are announced to nobody as they come, yet read where the
// reader walks.
TEST_F(ChatReadAloud, messagesReadTheirTextTablesTheirCellsButtonsTheirNamesAndTheComposerIsEditable) {
    auto thread = threadManager->getLastThread();
    const std::string question = "How do I reverse a list?";
    const std::string answer = "Call reversed on it, or reverse it in place:";
    const std::string code = "items.reverse()";
    const std::string cell = "reversed(items)";
    const std::string answerText =
        answer + "\n\n```python\n" + code + "\n```\n\n| Call | Returns |\n|---|---|\n| " + cell + " | an iterator |\n";
    addFinished(*thread, question, true);
    addFinished(*thread, answerText, false);
    ChatManager manager(std::make_shared<AppConfig>());
    time.settle();
    manager.showApp(false);
    auto& list = *manager.chatView()->messageList();
    ASSERT_TRUE(testing_support::spinEventsUntil([&] {
        time.advance(std::chrono::milliseconds(100));
        return list.rowCount() == 2 && list.builtRowCount() == 2 && manager.window()->isVisible();
    }));

    const auto read = readAloud();
    ASSERT_FALSE(read.empty());
    const auto readsText = [&](const std::string& text) {
        return std::any_of(read.begin(), read.end(), [&](const Read& object) {
            return (object.role == "label" || object.role == "text") && object.text == text;
        });
    };
    EXPECT_TRUE(readsText(question)) << "the question is not read in:\n" << output;
    EXPECT_TRUE(readsText(answer)) << "the answer is not read in:\n" << output;
    EXPECT_TRUE(readsText(code)) << "the answer's code is not read in:\n" << output;
    EXPECT_TRUE(readsText(cell)) << "the answer's table is not read in:\n" << output;
    int buttons = 0;
    for (const auto& object : read) {
        if (object.role != "push button" || object.states.find("showing") == std::string::npos) continue;
        ++buttons;
        EXPECT_FALSE(object.name.empty()) << "a button without a name";
    }
    EXPECT_GT(buttons, 0);
    EXPECT_TRUE(std::any_of(read.begin(), read.end(), [](const Read& object) {
        return object.role == "text" && object.states.find("editable") != std::string::npos;
    })) << "no editable text to type the question in";
}

}  // namespace
}  // namespace quillo

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    auto desktop = testing_support::DesktopManagers::start(false);
    std::unique_ptr<testing_support::RunningProgram> bus;
    const char* launcher = "/usr/libexec/at-spi-bus-launcher";
    if (desktop && std::filesystem::exists(launcher)) {
        bus = std::make_unique<testing_support::RunningProgram>(launcher, std::vector<std::string>{"--launch-immediately"});
        // The bus announces its address on the root window once it runs.
        const auto xprop = testing_support::findProgram("xprop");
        quillo::onBus = xprop && testing_support::eventually([&] {
            testing_support::RunningProgram read(xprop->c_str(), {"-root", "AT_SPI_BUS"});
            return read.waitForOutput("unix:", std::chrono::seconds(1));
        });
    }
    setenv("QT_QPA_PLATFORM", desktop ? "xcb" : "offscreen", 1);
    // Qt serves the bus whether or not a screen reader has said it runs.
    setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    int status = 0;
    {
        QApplication qt(argc, argv);
        // What the bridge is told, as the program has it.
        platform::ui::announceMarkedContainersWhole();
        status = RUN_ALL_TESTS();
    }
    bus.reset();
    desktop.reset();
    testing_support::XvfbServer::stopShared();
    return status;
}
