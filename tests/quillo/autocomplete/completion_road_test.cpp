// The road of a completion between real processes: the simulated Xcode
// hosting quillo-extension, halvane asking the fake language server, and
// the application's front end in this process.
#include <QPushButton>

#include <csignal>
#include <fstream>
#include <mutex>

#include "platform/launch/launch.hpp"
#include "platform/process/process.hpp"
#include "shared/halvane_transport.hpp"
#include "tests/quillo/autocomplete/autocomplete_fixture.hpp"
#include "tests/service/fake_language_server.hpp"
#include "tests/support/widgets/pictures.hpp"
#include "tests/support/widgets/widget_test.hpp"
#include "tests/support/sanitizers.hpp"

namespace quillo::testing {
namespace {

using std::chrono::milliseconds;

class CompletionRoadTest : public AutocompleteFixture {
protected:
    CompletionRoadTest() {
        answer("lines");
        testing_fakes::preinstall(dir / "data" / "com.tollwick.vrex.Halvane" / "Codeium");
        halvane.setExecutable(HALVANE_PROGRAM);
        halvane.setStandardError(platform::Process::Stream::pipe);
        halvane.setStandardErrorHandler([this](std::string_view chunk) {
            std::lock_guard lock(halvaneLogMutex);
            halvaneLogText.append(chunk);
        });
        // A crashed test must not leave the service holding its output open.
        halvane.setParentDeathSignal(SIGKILL);
        halvane.launch();
        EXPECT_TRUE(time.runUntil([&] { return platform::launch::acceptsConnections(halvaneSocketPath()) || !halvane.isRunning(); }));
        client = HalvaneClient::make({[] { return halvaneSocketPath(); }, nullptr, [] {}});
        xcode.hostExtension(testing_support::builtPath("bin/quillo-extension"));
    }
    ~CompletionRoadTest() override {
        manager.reset();
        client->disconnect();
        if (halvane.isRunning()) halvane.terminate();
        time.runUntil([&] { return !halvane.isRunning(); });
    }

    // What the fake language server answers from now on.
    void answer(const std::string& marker) { std::ofstream(dir / "answer") << marker << "\n"; }
    int completionRequests() {
        int n = 0;
        for (auto& e : testing_fakes::events(dir / "record.jsonl", "request")) n += e.value("method", "") != "Heartbeat";
        return n;
    }
    // The service's log, which goes to standard error outside systemd.
    std::string halvaneLog() {
        std::lock_guard lock(halvaneLogMutex);
        return halvaneLogText;
    }
    testing_support::ScopedEnv outsideSystemd{"JOURNAL_STREAM", std::nullopt};
    std::mutex halvaneLogMutex;
    std::string halvaneLogText;
    testing_support::ScopedEnv record{"FAKE_LS_RECORD", (dir / "record.jsonl").string()};
    testing_support::ScopedEnv answerFile{"FAKE_LS_ANSWER_FILE", (dir / "answer").string()};
    platform::Process halvane;
};

// Run with Xcode started before Quillo, and after it (as at login). The
// simulated Xcode's keys reach the system-wide monitor before the editor,
// as on X, so the undo's caret fix must wait for Xcode's own undo.
class CompletionRoadOrderTest : public CompletionRoadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CompletionRoadOrderTest, TypedPredictionShowsTabInsertsItUndoRestoresTheCaretAndNothingIsInsertedTwice) {
    const bool xcodeFirst = GetParam();
    ASSERT_TRUE(halvane.isRunning());
    ASSERT_TRUE(testing_fakes::waitUntilLanguageServerAnswers(*client, time));
    const std::string before = "import Foundation\n\nfun";
    if (xcodeFirst) {
        start(before);
    } else {
        startBeforeXcode(before);
    }
    const int64_t caret = xcode.selection().location;

    xcode.type("c");
    time.advance(AutocompleteWindowManager::debounceDelay);
    ASSERT_TRUE(time.runUntil([&] { return shown() == PanelContent::predictionLines; }));
    time.advance(milliseconds(100));
    ASSERT_TRUE(manager->window()->isVisible());
    ASSERT_EQ(model().lines.get().size(), 3u);
    EXPECT_EQ(model().lines.get()[1].string(), "    return 42");
    EXPECT_GT(model().lines.get()[0].runs().size(), 1u) << "highlighted";
    testing_support::expectPicture(*manager->window(), {}, xcodeFirst ? "multiLinePrediction" : "multiLinePrediction-quilloFirst");

    answer("none");
    ASSERT_TRUE(paintPanel());
    EXPECT_EQ(pressTab(), FakeKeyBackend::Outcome::takenByHotKey);
    ASSERT_TRUE(time.runUntil([&] { return xcode.extensionResults() == 1; },
                              std::chrono::seconds(20) * testing_support::kRealTimeStretch));
    time.settle();
    const std::string inserted = "import Foundation\n\nfunc answer() -> Int {\n    return 42\n}";
    ASSERT_EQ(xcode.text().substr(0, inserted.size()), inserted);
    EXPECT_EQ(xcode.selection().location, static_cast<int64_t>(inserted.size()));
    EXPECT_TRUE(model().lines.get().empty());
    EXPECT_TRUE(tab().isPaused());

    // The edit makes one more request, which the server answers with nothing.
    time.advance(AutocompleteWindowManager::debounceDelay);
    ASSERT_TRUE(time.runUntil([&] { return logged("service client returned nil completion") >= 1; }));

    pressCtrlZ();
    time.advance(milliseconds(100));
    EXPECT_EQ(xcode.text(), before + "c");
    EXPECT_EQ(xcode.selection().location, caret + 1);

    pressAltBracket();
    time.advance(milliseconds(500));
    time.settle();
    EXPECT_EQ(xcode.commandPresses(), 1);
    EXPECT_EQ(xcode.text(), before + "c");
}

INSTANTIATE_TEST_SUITE_P(XcodeStarted, CompletionRoadOrderTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "BeforeQuillo" : "AfterQuillo"; });

TEST_F(CompletionRoadTest, TheFileAndThePredictionStayOutOfEveryProgramsLog) {
    const std::string marker = "Zq7PrivateMarker";
    answer("private");
    ASSERT_TRUE(halvane.isRunning());
    ASSERT_TRUE(testing_fakes::waitUntilLanguageServerAnswers(*client, time));
    start("import Foundation\n// " + marker + " in the file\n\nle");
    xcode.type("t");
    time.advance(AutocompleteWindowManager::debounceDelay);
    ASSERT_TRUE(time.runUntil([&] { return shown() == PanelContent::predictionLines; }));
    ASSERT_TRUE(paintPanel());
    EXPECT_EQ(pressTab(), FakeKeyBackend::Outcome::takenByHotKey);
    ASSERT_TRUE(time.runUntil([&] { return xcode.extensionResults() == 1; },
                              std::chrono::seconds(20) * testing_support::kRealTimeStretch));
    time.settle();
    ASSERT_NE(xcode.text().find("let note = \"" + marker + "\""), std::string::npos) << "the prediction went in";

    const auto service = halvaneLog();
    const auto extension = xcode.extensionErrors();
    EXPECT_NE(service.find("getCompletion"), std::string::npos) << "the service's log was read";
    EXPECT_NE(extension.find("AcceptPredictionCommand"), std::string::npos) << "the extension's log was read";
    EXPECT_NE(service.find("cachePrediction"), std::string::npos);
    EXPECT_EQ(service.find(marker), std::string::npos) << service;
    EXPECT_EQ(extension.find(marker), std::string::npos) << extension;
    for (const auto& line : logs.messages()) EXPECT_EQ(line.find(marker), std::string::npos) << line;
    for (const auto& line : prints.lines()) EXPECT_EQ(line.find(marker), std::string::npos) << line;
}

TEST_F(CompletionRoadTest, DisablingTheProjectInThePanelStopsItsRequests) {
    ASSERT_TRUE(halvane.isRunning());
    start("let x", false);
    time.advance(milliseconds(1100));
    ASSERT_EQ(shown(), PanelContent::authorizationPrompt);
    ASSERT_TRUE(manager->window()->isVisible());
    auto* disable = manager->window()->findChild<QPushButton*>("disableButton");
    ASSERT_TRUE(disable);
    disable->click();
    ASSERT_TRUE(time.runUntil([&] { return manager->isAutocompleteEnabledForCurrentFile() == false; }));
    time.settle();
    EXPECT_EQ(shown(), PanelContent::nothing);

    const int asked = completionRequests();
    xcode.type("x");
    time.advance(milliseconds(500));
    EXPECT_EQ(completionRequests(), asked);
    EXPECT_EQ(logged("autocomplete is disabled for current file."), 1);
    EXPECT_EQ(AutocompleteAuthChecker::isAutocompleteEnabled(file), false);
}

}  // namespace
}  // namespace quillo::testing
