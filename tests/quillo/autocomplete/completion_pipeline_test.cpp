// The request pipeline under the manual clock, between the simulated Xcode
// and a service double on a real socket.
#include "tests/quillo/autocomplete/autocomplete_fixture.hpp"

#include <QScreen>
#include <algorithm>
#include <mutex>

#include "platform/core/main_queue.hpp"
#include "platform/xpc/threads.hpp"
#include "shared/halvane_transport.hpp"
#include "tests/fakes/halvane_double/halvane_double.hpp"

namespace quillo::testing {
namespace {

using platform::ErrorObject;
using std::chrono::milliseconds;
using Reply = fakes::HalvaneDouble::CompletionReply;

std::string predictionData(const std::string& id = "p-1", const std::string& text = "    let c = 3\n      print(c)") {
    return encodeJson(Prediction{id, text, SelectionRange{{1, 0}, {1, 5}}});
}

class CompletionPipelineTest : public AutocompleteFixture {
protected:
    CompletionPipelineTest() {
        service = std::make_unique<fakes::HalvaneDouble>(halvaneSocketPath());
        client = HalvaneClient::make({[] { return halvaneSocketPath(); }, nullptr, [] {}});
    }
    ~CompletionPipelineTest() override {
        manager.reset();
        client->disconnect();
        service.reset();
        time.runUntil([] { return platform::xpc::runningThreads() == 0; });
    }
    int requests() const { return service->count(kGetCompletion); }
    // Types one character and lets the pipeline run to its request.
    void typeAndWait(const std::string& text = "x") {
        xcode.type(text);
        time.advance(AutocompleteWindowManager::debounceDelay);
    }

    std::unique_ptr<fakes::HalvaneDouble> service;
};

TEST_F(CompletionPipelineTest, TenKeystrokesFiftyMillisecondsApartMakeOneRequestTwoHundredAfterTheLast) {
    start();
    for (int i = 0; i < 10; ++i) {
        xcode.type("a");
        time.advance(milliseconds(50));
    }
    ASSERT_TRUE(time.settle());
    EXPECT_EQ(requests(), 0);
    time.advance(milliseconds(149));
    EXPECT_EQ(requests(), 0);
    time.advance(milliseconds(1));
    ASSERT_TRUE(time.runUntil([&] { return requests() == 1; }));
    time.advance(platform::seconds(1));
    EXPECT_EQ(requests(), 1);
    EXPECT_EQ(logged("Autocomplete getCompletionsDebounced taskId="), 10);
}

TEST_F(CompletionPipelineTest, CaretInsideALineAsksNothingAndLeavesThePanel) {
    start("let a = 1\nlet b");
    xcode.select(4);
    xcode.type("z");
    time.advance(milliseconds(300));
    EXPECT_EQ(requests(), 0);
    EXPECT_EQ(logged("abort - cursor position is not at end of line = CursorPositionExtended(line: 0, character: 5, "
                     "isEndOfLine: false)"),
              1);
    EXPECT_FALSE(prints.contains("setFetchingPrediction"));
}

TEST_F(CompletionPipelineTest, ACursorMoveWithinTheDebounceCancelsTheRequest) {
    start();
    xcode.type("x");
    time.advance(milliseconds(100));
    xcode.select(0);
    time.advance(milliseconds(500));
    EXPECT_EQ(requests(), 0);
    EXPECT_EQ(shown(), PanelContent::nothing);
}

TEST_F(CompletionPipelineTest, APredictionIsCachedThenShownDedentedAndTabIsArmed) {
    service->scriptCompletions({{predictionData(), std::nullopt}});
    start();
    typeAndWait();
    ASSERT_TRUE(time.runUntil([&] { return shown() == PanelContent::predictionLines; }));
    auto calls = service->calls();
    auto cached = std::find(calls.begin(), calls.end(), kCachePrediction);
    EXPECT_NE(cached, calls.end());
    ASSERT_EQ(model().lines.get().size(), 2u);
    EXPECT_EQ(model().lines.get()[0].string(), "let c = 3");
    EXPECT_EQ(model().lines.get()[1].string(), "  print(c)");
    EXPECT_EQ(model().startLine.get(), 1);
    EXPECT_TRUE(paintPanel());
    EXPECT_EQ(manager->currentPrediction()->id, "p-1");
}

// Tab is taken only from a panel that has painted the prediction: until
// then it reaches the editor.
TEST_F(CompletionPipelineTest, TabReachesTheEditorUntilThePanelHasPaintedThePrediction) {
    service->setDefaultCompletion({predictionData(), std::nullopt});
    start();
    typeAndWait();
    ASSERT_TRUE(time.runUntil([&] { return shown() == PanelContent::predictionLines; }));
    time.advance(milliseconds(100));  // the panel is shown, but Qt has not painted it
    ASSERT_TRUE(manager->window()->isVisible());
    EXPECT_EQ(pressTab(), FakeKeyBackend::Outcome::delivered);
    EXPECT_EQ(xcode.text().back(), '\t');
    EXPECT_EQ(xcode.commandPresses(), 0);

    time.advance(AutocompleteWindowManager::debounceDelay);
    ASSERT_TRUE(time.runUntil([&] { return shown() == PanelContent::predictionLines; }));
    ASSERT_TRUE(paintPanel());
    EXPECT_EQ(pressTab(), FakeKeyBackend::Outcome::takenByHotKey);
    time.settle();
    EXPECT_EQ(xcode.commandPresses(), 1);
}

TEST_F(CompletionPipelineTest, NoCompletionOrAnErrorClearsOrExplainsWithoutRetryingHere) {
    service->scriptCompletions({{std::nullopt, std::nullopt}});
    start();
    typeAndWait();
    ASSERT_TRUE(time.runUntil([&] { return logged("service client returned nil completion") == 1; }));
    EXPECT_EQ(shown(), PanelContent::nothing);

    service->setDefaultCompletion({std::nullopt, ErrorObject("Some.Domain", 7, "boom")});
    typeAndWait();
    for (int i = 0; i < 4; ++i) {
        time.runUntil([&] { return requests() == 2 + i; });
        time.advance(platform::seconds(1));
    }
    ASSERT_TRUE(time.runUntil([&] { return shown() == PanelContent::errorNotice; }));
    EXPECT_EQ(model().errorText.get(), "Error generating autocomplete suggestions.");
    EXPECT_EQ(requests(), 5);  // one, then the client's three retries
}

TEST_F(CompletionPipelineTest, ALateAnswerOfASupersededRequestChangesNothing) {
    service->scriptCompletions({{predictionData("old"), std::nullopt, true}, {std::nullopt, std::nullopt, true}});
    start();
    typeAndWait();
    ASSERT_TRUE(time.runUntil([&] { return service->heldCount() == 1; }));
    typeAndWait();
    ASSERT_TRUE(time.runUntil([&] { return service->heldCount() == 2; }));
    service->releaseHeld(predictionData("old"), std::nullopt);
    ASSERT_TRUE(time.runUntil([&] { return logged("prediction received = ") == 1; }));
    time.advance(milliseconds(500));
    EXPECT_EQ(service->count(kCachePrediction), 0);
    EXPECT_FALSE(manager->currentPrediction());
    EXPECT_TRUE(model().lines.get().empty());
    EXPECT_TRUE(tab().isPaused());

    // Its error would not show either.
    service->releaseHeld(std::nullopt, ErrorObject("Some.Domain", 7, "late"));
    time.advance(platform::seconds(5));
    EXPECT_TRUE(model().errorText.get().empty());
}

TEST_F(CompletionPipelineTest, APredictionAskedForAnEarlierTextIsNeverShownOverALaterOne) {
    service->scriptCompletions({{predictionData(), std::nullopt, true}});
    start();
    typeAndWait();
    ASSERT_TRUE(time.runUntil([&] { return service->heldCount() == 1; }));
    // The editor's text moves on before its notice has come.
    xcode.set(::fakes::SimulatedXcode::Part::editor, "AXValue", std::string("import Foundation\nxy"));
    service->releaseHeld(predictionData(), std::nullopt);
    ASSERT_TRUE(time.runUntil([&] { return logged("prediction received = ") == 1; }));
    time.advance(milliseconds(500));
    EXPECT_EQ(logged("the editor moved on; prediction dropped"), 1);
    EXPECT_FALSE(manager->currentPrediction());
    EXPECT_TRUE(model().lines.get().empty());
    EXPECT_TRUE(tab().isPaused());
}

TEST_F(CompletionPipelineTest, ASlowAnswerSaysSoAfterTwoSeconds) {
    service->scriptCompletions({{predictionData(), std::nullopt, true}});
    start();
    typeAndWait();
    ASSERT_TRUE(time.runUntil([&] { return service->heldCount() == 1; }));
    time.advance(milliseconds(1999));
    EXPECT_FALSE(model().showCompletionDelayedMessage.get());
    time.advance(milliseconds(1));
    EXPECT_EQ(shown(), PanelContent::delayedNotice);
    service->releaseHeld(predictionData(), std::nullopt);
    ASSERT_TRUE(time.runUntil([&] { return shown() == PanelContent::predictionLines; }));
    EXPECT_FALSE(model().showCompletionDelayedMessage.get());
}

TEST_F(CompletionPipelineTest, OnlyAPredictionOnScreenIsAcceptedAndOnlyOnce) {
    service->setDefaultCompletion({predictionData(), std::nullopt});
    start();
    xcode.setExtensionEnabled(true);
    model().extensionMenuButtonStatus = ExtensionMenuButtonStatus::disabled;  // another state on screen
    typeAndWait();
    ASSERT_TRUE(time.runUntil([&] { return service->count(kCachePrediction) == 1; }));
    time.advance(milliseconds(200));
    ASSERT_TRUE(manager->currentPrediction());
    bus->autocompleteHotkeyPressed.send();
    time.settle();
    EXPECT_EQ(xcode.commandPresses(), 0);

    model().extensionMenuButtonStatus = ExtensionMenuButtonStatus::enabled;
    time.settle();
    EXPECT_EQ(shown(), PanelContent::predictionLines);
    ASSERT_TRUE(paintPanel());
    EXPECT_EQ(pressTab(), FakeKeyBackend::Outcome::takenByHotKey);
    time.settle();
    EXPECT_EQ(xcode.commandPresses(), 1);
    EXPECT_FALSE(manager->currentPrediction());
    EXPECT_TRUE(tab().isPaused());
    bus->autocompleteHotkeyPressed.send();
    time.settle();
    EXPECT_EQ(xcode.commandPresses(), 1);
}

// A prediction the line already reads is never shown, and Tab types a tab:
// first with nothing on screen, then once the user has typed the rest of a
// prediction that was shown.
TEST_F(CompletionPipelineTest, APredictionTheLineAlreadyReadsIsNotShownAndTabReachesTheEditor) {
    auto line = [](const std::string& text) { return encodeJson(Prediction{"same", text, SelectionRange{{1, 0}, {1, 6}}}); };
    service->scriptCompletions({{line("let bx"), std::nullopt}, {line("let bxyz"), std::nullopt}, {line("let bxyz"), std::nullopt}});
    start();
    typeAndWait("x");
    ASSERT_TRUE(time.runUntil([&] { return service->count(kCachePrediction) + logged("adds nothing") == 1; }));
    time.advance(milliseconds(200));
    EXPECT_EQ(shown(), PanelContent::nothing);
    EXPECT_FALSE(manager->currentPrediction());
    EXPECT_EQ(pressTab(), FakeKeyBackend::Outcome::delivered);
    EXPECT_EQ(xcode.text(), "let a = 1\nlet bx\t");

    xcode.replaceText("let a = 1\nlet bx", {16, 0});
    time.advance(AutocompleteWindowManager::debounceDelay);
    ASSERT_TRUE(time.runUntil([&] { return shown() == PanelContent::predictionLines; }));
    ASSERT_TRUE(paintPanel());
    typeAndWait("yz");
    ASSERT_TRUE(time.runUntil([&] { return service->count(kCachePrediction) + logged("adds nothing") == 3; }));
    time.advance(milliseconds(200));
    EXPECT_EQ(shown(), PanelContent::nothing);
    EXPECT_FALSE(manager->currentPrediction());
    EXPECT_EQ(pressTab(), FakeKeyBackend::Outcome::delivered);
    EXPECT_EQ(xcode.commandPresses(), 0);
    EXPECT_EQ(xcode.text(), "let a = 1\nlet bxyz\t");
}

// A prediction that only takes away what the line holds changes it: it is
// shown, and Tab accepts it.
TEST_F(CompletionPipelineTest, APredictionThatOnlyDeletesIsShownAndTabAcceptsIt) {
    service->scriptCompletions({{encodeJson(Prediction{"emptied", "", SelectionRange{{1, 0}, {1, 6}}}), std::nullopt}});
    start();
    typeAndWait("x");
    ASSERT_TRUE(time.runUntil([&] { return shown() == PanelContent::predictionLines; }));
    EXPECT_EQ(logged("adds nothing"), 0);
    ASSERT_TRUE(manager->currentPrediction());
    EXPECT_EQ(manager->currentPrediction()->id, "emptied");
    ASSERT_TRUE(paintPanel());
    EXPECT_EQ(pressTab(), FakeKeyBackend::Outcome::takenByHotKey);
    time.settle();
    EXPECT_EQ(xcode.commandPresses(), 1);
}

// The editor reaches below the screen (Qt's offscreen screen is 800x600):
// the box is placed on the screen and takes Tab; moved off it, it gives Tab
// back to the editor.
TEST_F(CompletionPipelineTest, TabIsTakenOnlyWhileTheBoxIsWhollyOnTheScreen) {
    service->setDefaultCompletion({predictionData(), std::nullopt});
    start();
    typeAndWait();
    ASSERT_TRUE(time.runUntil([&] { return shown() == PanelContent::predictionLines; }));
    ASSERT_TRUE(paintPanel());
    QWidget* window = manager->window();
    const QRect screen = window->screen()->geometry();
    ASSERT_LT(screen.bottom(), 650);
    const QWidget* box = manager->window()->view()->box();
    EXPECT_TRUE(screen.contains(QRect(box->mapToGlobal(QPoint(0, 0)), box->size())));

    window->move(window->x(), screen.bottom() - 20);
    window->update();
    ASSERT_TRUE(testing_support::spinEventsUntil([&] {
        time.settle();
        return tab().isPaused();
    }));
    EXPECT_EQ(pressTab(), FakeKeyBackend::Outcome::delivered);
    time.settle();
    EXPECT_EQ(xcode.commandPresses(), 0);
}

TEST_F(CompletionPipelineTest, AFailedAcceptanceLetsTheNextTabReachTheEditor) {
    service->setDefaultCompletion({predictionData(), std::nullopt});
    start();
    typeAndWait();
    ASSERT_TRUE(time.runUntil([&] { return shown() == PanelContent::predictionLines; }));
    time.advance(milliseconds(100));  // the panel comes up
    ASSERT_TRUE(paintPanel());
    xcode.removeExtension();
    EXPECT_EQ(pressTab(), FakeKeyBackend::Outcome::takenByHotKey);
    time.settle();
    EXPECT_EQ(logged("could not find enabled Quillo Extension menu under Editor."), 1);
    EXPECT_TRUE(tab().isPaused());
    EXPECT_EQ(pressTab(), FakeKeyBackend::Outcome::delivered);
}

TEST_F(CompletionPipelineTest, WithoutConsentNothingIsAskedAndTheDecisionFollowsTheActiveFile) {
    start("let a = 1\nlet b", false);
    EXPECT_EQ(shown(), PanelContent::authorizationPrompt);
    typeAndWait();
    EXPECT_EQ(requests(), 0);
    EXPECT_EQ(logged("autocomplete is disabled for current file."), 1);

    model().setAutocompleteEnabled(false, file, true);
    time.settle();
    EXPECT_EQ(manager->isAutocompleteEnabledForCurrentFile(), false);
    EXPECT_EQ(shown(), PanelContent::nothing);
    typeAndWait();
    EXPECT_EQ(requests(), 0);
}

TEST_F(CompletionPipelineTest, XcodeInactiveOrGoneHidesThePanelAndPausesTabBackAgainArmsIt) {
    service->setDefaultCompletion({predictionData(), std::nullopt});
    start();
    typeAndWait();
    ASSERT_TRUE(time.runUntil([&] { return shown() == PanelContent::predictionLines; }));
    time.advance(milliseconds(100));
    ASSERT_TRUE(manager->window()->isVisible());
    ASSERT_TRUE(paintPanel());
    // Against the editor's bottom right (893,639), inside the offscreen screen.
    const QRect screen = manager->window()->screen()->geometry();
    EXPECT_EQ(manager->window()->geometry().bottomRight(),
              QPoint(std::min(893, screen.right()), std::min(639, screen.bottom())));
    xcode.deactivate();
    time.advance(milliseconds(200));
    EXPECT_FALSE(manager->window()->isVisible());
    EXPECT_TRUE(tab().isPaused());
    xcode.activate();
    time.advance(milliseconds(200));
    EXPECT_TRUE(manager->window()->isVisible());
    // The panel still says "Press Tab to Accept": Tab takes it again.
    ASSERT_EQ(shown(), PanelContent::predictionLines);
    EXPECT_TRUE(paintPanel());
    xcode.terminate();
    time.advance(milliseconds(200));
    EXPECT_FALSE(manager->window()->isVisible());
    EXPECT_TRUE(tab().isPaused());
    EXPECT_EQ(model().extensionMenuButtonStatus.get(), ExtensionMenuButtonStatus::waiting);
}

TEST_F(CompletionPipelineTest, AFocusChangeEndsTheRequestAndSendsHeartbeats) {
    service->scriptCompletions({{predictionData(), std::nullopt, true}});
    start();
    typeAndWait();
    ASSERT_TRUE(time.runUntil([&] { return service->heldCount() == 1; }));
    const int heartbeats = service->count("heartbeatWith:");
    xcode.focusNavigator();
    ASSERT_TRUE(time.runUntil([&] { return service->count("heartbeatWith:") > heartbeats; }));
    service->releaseHeld(predictionData(), std::nullopt);
    time.advance(milliseconds(500));
    EXPECT_EQ(service->count(kCachePrediction), 0);
    EXPECT_TRUE(model().lines.get().empty());
}

// A read of the focused element that fails once (a slow editor) and the
// next one, for a focus change already on its way, that finds the editor,
// both before the main queue's next turn: the panel follows the last
// answer, not the first one, and shows what comes.
TEST_F(CompletionPipelineTest, AnEditorMissedByOneReadAndFoundByTheNextKeepsThePanel) {
    using Part = ::fakes::SimulatedXcode::Part;
    service->setDefaultCompletion({predictionData(), std::nullopt});
    start();
    xcode.fail(Part::application, "AXFocusedUIElement", platform::ax::AXErrorCode::cannotComplete);
    platform::CancellableSet answered;
    tracker->updatedEditor.sink([&] { xcode.clearFailure(Part::application, "AXFocusedUIElement"); }).store(answered);
    xcode.focusEditorChild();
    xcode.focusEditor();
    time.settle();
    answered.cancelAll();
    ASSERT_TRUE(tracker->axEditor());
    EXPECT_FALSE(model().forceHide.get()) << "the editor has the focus";
    typeAndWait();
    EXPECT_TRUE(time.runUntil([&] { return shown() == PanelContent::predictionLines; }));
}

// A slow editor that answers again has its focus told afresh. The same
// editor still focused keeps the prediction on screen and Tab accepts it;
// a move of the focus away and back clears it.
TEST_F(CompletionPipelineTest, TheSameEditorsFocusToldAgainKeepsThePredictionAndTab) {
    service->setDefaultCompletion({predictionData(), std::nullopt});
    start();
    typeAndWait();
    ASSERT_TRUE(time.runUntil([&] { return shown() == PanelContent::predictionLines; }));
    ASSERT_TRUE(paintPanel());

    xcode.focusEditor();
    time.advance(milliseconds(200));
    EXPECT_EQ(shown(), PanelContent::predictionLines);
    EXPECT_EQ(pressTab(), FakeKeyBackend::Outcome::takenByHotKey);
    time.settle();
    EXPECT_EQ(xcode.commandPresses(), 1);

    typeAndWait();
    ASSERT_TRUE(time.runUntil([&] { return shown() == PanelContent::predictionLines; }));
    xcode.focusNavigator();
    time.settle();
    xcode.focusEditor();
    time.settle();
    EXPECT_EQ(shown(), PanelContent::nothing);
}

// An edit the editor did not answer the read of (a slow editor) is asked
// for once the editor answers again and has its focus told afresh; told
// again with nothing missed, nothing more is asked.
TEST_F(CompletionPipelineTest, AnEditWhoseReadWentUnansweredIsAskedForOnceTheEditorAnswersAgain) {
    using Part = ::fakes::SimulatedXcode::Part;
    service->setDefaultCompletion({predictionData(), std::nullopt});
    start();
    xcode.fail(Part::editor, "AXSelectedTextRange", platform::ax::AXErrorCode::cannotComplete);
    typeAndWait();
    time.settle();
    EXPECT_EQ(requests(), 0);

    xcode.clearFailure(Part::editor, "AXSelectedTextRange");
    xcode.focusEditor();
    time.advance(AutocompleteWindowManager::debounceDelay);
    ASSERT_TRUE(time.runUntil([&] { return shown() == PanelContent::predictionLines; }));
    EXPECT_EQ(requests(), 1);

    xcode.focusEditor();
    time.advance(AutocompleteWindowManager::debounceDelay);
    time.settle();
    EXPECT_EQ(requests(), 1);
    EXPECT_EQ(shown(), PanelContent::predictionLines);
}

// The accessibility layer reads a text too long to follow as a failure.
TEST_F(CompletionPipelineTest, AFileTooLargeToFollowSaysSoInThePanelAndAsksNothing) {
    using Part = ::fakes::SimulatedXcode::Part;
    service->setDefaultCompletion({predictionData(), std::nullopt});
    start();
    xcode.fail(Part::editor, "AXValue", platform::ax::AXErrorCode::failure);
    typeAndWait();
    ASSERT_TRUE(time.runUntil([&] { return shown() == PanelContent::errorNotice; }));
    EXPECT_EQ(model().errorText.get(), AutocompleteWindowManager::fileTooLargeText);
    time.advance(platform::seconds(1));
    EXPECT_EQ(requests(), 0);

    xcode.clearFailure(Part::editor, "AXValue");
    typeAndWait();
    ASSERT_TRUE(time.runUntil([&] { return shown() == PanelContent::predictionLines; }));
}

// A GTK editor, which has the prediction written over its selected text,
// showing a prediction that only adds to the line typed.
class LateAcceptanceTest : public CompletionPipelineTest {
protected:
    void SetUp() override {
        service->setDefaultCompletion({predictionData(), std::nullopt});
        xcode.poseAs("org.gnome.TextEditor");
        start("let a = 1\n    let");
        typeAndWait(" ");
        ASSERT_TRUE(time.runUntil([&] { return shown() == PanelContent::predictionLines; }));
        ASSERT_TRUE(paintPanel());
    }
    // Tab while the editor does not answer the insertion's read: the key is
    // taken and nothing is written yet.
    void pressTabUnanswered() {
        xcode.fail(Part::editor, "AXValue", platform::ax::AXErrorCode::cannotComplete);
        EXPECT_EQ(pressTab(), FakeKeyBackend::Outcome::takenByHotKey);
        time.settle();
        EXPECT_EQ(xcode.text(), typed);
        EXPECT_FALSE(tab().isPaused());
        xcode.clearFailure(Part::editor, "AXValue");
    }

    using Part = ::fakes::SimulatedXcode::Part;
    const std::string typed = "let a = 1\n    let ";
};

// The Tab is kept until the editor answers again and has its focus told
// afresh; the prediction then goes in once.
TEST_F(LateAcceptanceTest, ATabTheEditorDidNotAnswerPutsThePredictionInOnceItAnswers) {
    pressTabUnanswered();
    xcode.focusEditor();
    time.settle();
    EXPECT_EQ(xcode.text(), "let a = 1\n    let c = 3\n      print(c)");
    EXPECT_EQ(logged("Autocomplete insertPrediction inserted"), 1);

    xcode.focusEditor();
    time.settle();
    EXPECT_EQ(logged("Autocomplete insertPrediction inserted"), 1);
}

// Late, the prediction writes over nothing: a line the user typed against it
// meanwhile (its edit not told yet) keeps what was typed, and the next Tab
// is the editor's.
TEST_F(LateAcceptanceTest, ALateTabWritesOverNothingTypedMeanwhile) {
    pressTabUnanswered();
    xcode.set(Part::editor, "AXValue", std::string("let a = 1\n    lex"));
    xcode.focusEditor();
    time.settle();
    EXPECT_EQ(xcode.text(), typed);
    EXPECT_EQ(logged("the lines changed meanwhile; the prediction is left out"), 1);
    EXPECT_TRUE(tab().isPaused());
}

// The lines logged on the main thread.
class MainThreadLines final : public platform::LogSink {
public:
    void write(const platform::LogRecord& record) override {
        if (!platform::MainQueue::isMainThread()) return;
        std::lock_guard lock(mutex_);
        lines_.push_back(record.message);
    }
    int count(std::string_view part) const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                              [&](const std::string& line) { return line.find(part) != std::string::npos; }));
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A long text takes a while to read and count: Tab leaves that to a worker,
// whether the read answers or not.
TEST_F(LateAcceptanceTest, TabReadsAndCountsTheEditorsTextOffTheMainThread) {
    auto onMain = std::make_shared<MainThreadLines>();
    platform::Logger::addSink(onMain);
    pressTabUnanswered();
    EXPECT_EQ(logged("insertPrediction could not read the text"), 1);
    EXPECT_EQ(onMain->count("insertPrediction could not read the text"), 0);

    xcode.set(Part::editor, "AXValue", std::string("let a = 1\n    lex"));
    xcode.focusEditor();
    time.settle();
    EXPECT_EQ(logged("the lines changed meanwhile"), 1);
    EXPECT_EQ(onMain->count("the lines changed meanwhile"), 0);
    platform::Logger::removeSink(onMain);
}

// Kate takes the prediction through its tool: Tab leaves reading and
// counting its text to a worker as well.
TEST_F(CompletionPipelineTest, TabInKateReadsTheEditorsTextOffTheMainThread) {
    using Part = ::fakes::SimulatedXcode::Part;
    service->setDefaultCompletion({predictionData(), std::nullopt});
    xcode.poseAs("org.kde.kate");
    openProject(true);
    xcode.launch();
    xcode.installExtension(true);
    // Any element stands for the tool's menu item.
    xcode.set(Part::application, "AXExternalToolItem", *xcode.element(Part::editorMenu));
    tracker = std::make_shared<RunningXcodeApp>();
    DependencyInjector::registerService(tracker);
    showFile("let a = 1\n    let");
    makeManager(true);
    typeAndWait(" ");
    ASSERT_TRUE(time.runUntil([&] { return shown() == PanelContent::predictionLines; }));
    ASSERT_TRUE(paintPanel());
    auto onMain = std::make_shared<MainThreadLines>();
    platform::Logger::addSink(onMain);
    xcode.fail(Part::editor, "AXValue", platform::ax::AXErrorCode::cannotComplete);
    EXPECT_EQ(pressTab(), FakeKeyBackend::Outcome::takenByHotKey);
    time.settle();
    EXPECT_EQ(logged("Kate readyEditorForTool could not read the text"), 1);
    EXPECT_EQ(onMain->count("Kate readyEditorForTool could not read the text"), 0);
    platform::Logger::removeSink(onMain);
}

TEST_F(CompletionPipelineTest, ADecisionForAnotherFileLeavesTheActiveOneAlone) {
    start();
    logs.clear();
    fs::create_directories(dir / "other");
    AutocompleteAuthChecker::saveAuthorizationDecision(false, (dir / "other" / "x.swift").string(), true);
    time.settle();
    EXPECT_EQ(manager->isAutocompleteEnabledForCurrentFile(), true);
    EXPECT_EQ(logged("newAuthDecision sink activeFileURL="), 1);
    EXPECT_EQ(logged("newAuthDecision sink updated"), 0);
}

// At login Quillo starts before Xcode: the panel is made once Xcode is
// known, and serves it again after Xcode quits and starts anew.
TEST_F(CompletionPipelineTest, ThePanelComesWithXcodeStartedAfterQuilloAndAfterARestart) {
    openProject(false);
    tracker = std::make_shared<RunningXcodeApp>();
    DependencyInjector::registerService(tracker);
    manager = std::make_unique<AutocompleteWindowManager>(client.get());
    time.settle();
    EXPECT_FALSE(manager->window());

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        xcode.launch();
        xcode.installExtension(true);
        showFile("let a = 1");
        ASSERT_TRUE(manager->window());
        time.advance(platform::seconds(1.2));
        EXPECT_EQ(shown(), PanelContent::authorizationPrompt);
        EXPECT_TRUE(manager->window()->isVisible());
        xcode.terminate();
        time.advance(milliseconds(200));
        EXPECT_FALSE(manager->window()->isVisible());
    }
}

// A real editor loads no extension that could mark itself installed: the
// set-up's mark follows the first GTK editor followed. The simulated editor's
// host marks it itself.
TEST_F(CompletionPipelineTest, TheFirstGtkEditorFollowedMarksTheExtensionInstalled) {
    for (const std::string editor : {"org.gnome.gedit", ::fakes::SimulatedXcode::kBundleIdentifier}) {
        SCOPED_TRACE(editor);
        Preferences::setIsExtensionInstalled(false);
        xcode.poseAs(editor);
        start();
        time.settle();
        EXPECT_EQ(Preferences::isExtensionInstalled(), editor == "org.gnome.gedit");
        manager.reset();
        xcode.terminate();
        time.settle();
    }
}

}  // namespace
}  // namespace quillo::testing
