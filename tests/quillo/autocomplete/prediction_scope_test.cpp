// A prediction goes only into the editor and file it was asked for, and
// only while completion is on: a switch to another editor, or completion
// turned off, takes it off the screen and gives Tab back to the editor at
// once.
#include "tests/quillo/autocomplete/autocomplete_fixture.hpp"

#include "platform/xpc/threads.hpp"
#include "shared/halvane_transport.hpp"
#include "tests/fakes/halvane_double/halvane_double.hpp"

namespace quillo::testing {
namespace {

using std::chrono::milliseconds;

// For gedit's line 1, "let bx" once typed.
const std::string kPrediction = encodeJson(Prediction{"p-1", "let bx = 1 // from-A", SelectionRange{{1, 0}, {1, 6}}});

class PredictionScopeTest : public AutocompleteFixture {
protected:
    PredictionScopeTest() {
        service = std::make_unique<fakes::HalvaneDouble>(halvaneSocketPath());
        client = HalvaneClient::make({[] { return halvaneSocketPath(); }, nullptr, [] {}});
    }
    ~PredictionScopeTest() override {
        manager.reset();
        client->disconnect();
        service.reset();
        other.terminate();
        time.runUntil([] { return platform::xpc::runningThreads() == 0; });
    }

    // gedit in front with "let b" typed on, GNOME Text Editor behind it with
    // another file of the project open.
    void startBesideAnotherEditor() {
        other.setKeyboard(keys);
        other.poseAs("org.gnome.TextEditor");
        other.launch();
        other.openFile((project / "Sources" / "other.swift").string(), otherText);
        other.select(static_cast<int64_t>(otherText.size()));
        xcode.poseAs("org.gnome.gedit");
        start();
    }
    using AutocompleteFixture::pressTab;
    FakeKeyBackend::Outcome pressTab(::fakes::SimulatedXcode& editor) {
        return editor.pressKey(KeyEvent{platform::hotkeys::key::tab, 0});
    }
    void typeAndWait(const std::string& text = "x") {
        xcode.type(text);
        time.advance(AutocompleteWindowManager::debounceDelay);
    }
    void showPrediction() {
        typeAndWait();
        ASSERT_TRUE(time.runUntil([&] { return shown() == PanelContent::predictionLines; }));
        ASSERT_TRUE(paintPanel());
    }
    // The panel has come back in front of the editor now active and
    // painted whatever it shows.
    void letThePanelPaint() {
        time.advance(milliseconds(200));
        ASSERT_TRUE(testing_support::spinEventsUntil([&] {
            time.settle();
            return manager->window()->isVisible() && manager->window()->paintedSinceShown();
        }));
        time.advance(milliseconds(200));
    }

    const std::string otherText = "let value49 = compute(49)\nlet w";
    const std::string typed = "let a = 1\nlet bx";
    std::unique_ptr<fakes::HalvaneDouble> service;
    ::fakes::SimulatedXcode other;
};

// The other editor becomes active without telling its focus (as GNOME Text
// Editor does on a click on its header bar): the prediction goes at once,
// and Tab types a tab there.
TEST_F(PredictionScopeTest, AnotherEditorActivatedTakesThePredictionAwayAndItsTabTypesATab) {
    service->setDefaultCompletion({kPrediction, std::nullopt});
    startBesideAnotherEditor();
    showPrediction();

    other.activate();
    time.settle();
    EXPECT_FALSE(manager->currentPrediction());
    EXPECT_TRUE(model().lines.get().empty());
    EXPECT_TRUE(tab().isPaused());

    letThePanelPaint();
    EXPECT_EQ(pressTab(other), FakeKeyBackend::Outcome::delivered);
    time.settle();
    EXPECT_EQ(other.text(), otherText + "\t");
    EXPECT_EQ(xcode.text(), typed);
}

// The answer to a request made in gedit comes after the switch: it is not
// shown over the other editor, and Tab there types a tab.
TEST_F(PredictionScopeTest, AnAnswerForTheEditorLeftIsNotShownOverTheOtherOne) {
    service->scriptCompletions({{kPrediction, std::nullopt, true}});
    startBesideAnotherEditor();
    typeAndWait();
    ASSERT_TRUE(time.runUntil([&] { return service->heldCount() == 1; }));

    other.activate();
    time.settle();
    // Two editors' counts of changes may meet: the one now in front is at
    // the count the request was read at.
    const auto end = static_cast<int64_t>(otherText.size());
    ASSERT_LE(platform::ax::contentVersion(other.pid()), platform::ax::contentVersion(xcode.pid()));
    while (platform::ax::contentVersion(other.pid()) < platform::ax::contentVersion(xcode.pid())) {
        other.select(other.selection().location == end ? 0 : end);
    }
    service->releaseHeld(kPrediction, std::nullopt);
    ASSERT_TRUE(time.runUntil([&] { return logged("prediction received = ") == 1; }));
    letThePanelPaint();
    EXPECT_FALSE(manager->currentPrediction());
    EXPECT_TRUE(model().lines.get().empty());
    EXPECT_EQ(pressTab(other), FakeKeyBackend::Outcome::delivered);
    time.settle();
    EXPECT_EQ(other.text(), other.selection().location == 1 ? "\t" + otherText : otherText + "\t");
}

// Back in gedit, a new edit brings a prediction that Tab puts in there.
TEST_F(PredictionScopeTest, BackInTheFirstEditorANewPredictionIsAcceptedThere) {
    service->setDefaultCompletion({kPrediction, std::nullopt});
    startBesideAnotherEditor();
    showPrediction();
    other.activate();
    time.settle();
    xcode.activate();
    time.settle();
    EXPECT_FALSE(manager->currentPrediction());

    xcode.replaceText(typed, {static_cast<int64_t>(typed.size()), 0});
    time.advance(AutocompleteWindowManager::debounceDelay);
    ASSERT_TRUE(time.runUntil([&] { return shown() == PanelContent::predictionLines; }));
    ASSERT_TRUE(paintPanel());
    EXPECT_EQ(pressTab(), FakeKeyBackend::Outcome::takenByHotKey);
    time.settle();
    EXPECT_EQ(xcode.text(), "let a = 1\nlet bx = 1 // from-A");
    EXPECT_EQ(other.text(), otherText);
}

// "Enable Autocomplete" turned off while a prediction shows: the panel goes
// and Tab types a tab at once; turned on again, the next edit is completed.
TEST_F(PredictionScopeTest, TurningCompletionOffHidesThePanelAndGivesTabBack) {
    service->setDefaultCompletion({kPrediction, std::nullopt});
    xcode.poseAs("org.gnome.gedit");
    start();
    showPrediction();

    Preferences::setIsAutocompleteEnabled(false);
    time.settle();
    EXPECT_FALSE(manager->window()->isVisible());
    EXPECT_TRUE(tab().isPaused());
    EXPECT_FALSE(manager->currentPrediction());
    EXPECT_EQ(pressTab(), FakeKeyBackend::Outcome::delivered);
    EXPECT_EQ(xcode.text(), typed + "\t");
    // Its editor becoming active again brings no panel either.
    xcode.deactivate();
    xcode.activate();
    time.advance(milliseconds(200));
    EXPECT_FALSE(manager->window()->isVisible());

    Preferences::setIsAutocompleteEnabled(true);
    time.advance(milliseconds(200));
    EXPECT_TRUE(manager->window()->isVisible());
    xcode.replaceText(typed, {static_cast<int64_t>(typed.size()), 0});
    time.advance(AutocompleteWindowManager::debounceDelay);
    ASSERT_TRUE(time.runUntil([&] { return shown() == PanelContent::predictionLines; }));
    ASSERT_TRUE(paintPanel());
    EXPECT_EQ(pressTab(), FakeKeyBackend::Outcome::takenByHotKey);
    time.settle();
    EXPECT_EQ(xcode.text(), "let a = 1\nlet bx = 1 // from-A");
}

// Turned off while a request is on its way: its answer is never shown.
TEST_F(PredictionScopeTest, AnAnswerThatComesAfterCompletionWasTurnedOffIsNotShown) {
    service->scriptCompletions({{kPrediction, std::nullopt, true}});
    xcode.poseAs("org.gnome.gedit");
    start();
    typeAndWait();
    ASSERT_TRUE(time.runUntil([&] { return service->heldCount() == 1; }));
    Preferences::setIsAutocompleteEnabled(false);
    time.settle();
    service->releaseHeld(kPrediction, std::nullopt);
    ASSERT_TRUE(time.runUntil([&] { return logged("prediction received = ") == 1; }));
    time.advance(milliseconds(500));
    EXPECT_FALSE(manager->currentPrediction());
    EXPECT_TRUE(model().lines.get().empty());
    EXPECT_TRUE(tab().isPaused());
}

}  // namespace
}  // namespace quillo::testing
