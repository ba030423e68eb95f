#include "platform/ax/editor_mirror.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/core/main_queue.hpp"
#include "platform/core/manual_time.hpp"

namespace platform::ax {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t kEditor = 7;

// A mirror whose notifications are kept as "id name".
class EditorMirrorTest : public ::testing::Test {
protected:
    AttributeValue read(uint64_t id, std::string_view attribute, AXErrorCode expected = AXErrorCode::success) {
        AttributeValue value;
        bool refresh = false;
        EXPECT_EQ(mirror->read(id, attribute, value, refresh), expected) << attribute;
        return value;
    }
    std::vector<std::string> told() {
        time.settle();
        return std::exchange(notifications, {});
    }
    // The editor focused, showing the text with the caret at its end.
    void focusEditor(const std::string& text) {
        mirror->setJoined();
        mirror->focusMoved(kEditor, kEditor, std::string("the editor"),
                           EditorMirror::Shown{text, Range{static_cast<int64_t>(text.size()), 0}});
    }

    ManualTime time;
    std::vector<std::string> notifications;
    std::shared_ptr<EditorMirror> mirror = std::make_shared<EditorMirror>(
        4242, [this](uint64_t id, std::string_view name) {
            MainQueue::async([this, line = std::to_string(id) + " " + std::string(name)] { notifications.push_back(line); });
        });
};

TEST_F(EditorMirrorTest, FollowsAScriptedEditorsEventsAndItsVersionMovesWithWhatItShows) {
    // Nothing is known before the editor has joined.
    read(0, "AXFocusedUIElement", AXErrorCode::cannotComplete);

    focusEditor("let");
    EXPECT_EQ(told(), std::vector<std::string>{"7 AXFocusedUIElementChanged"});
    EXPECT_EQ(read(0, "AXFocusedUIElement"), AttributeValue(std::string("the editor")));
    EXPECT_EQ(read(kEditor, "AXValue"), AttributeValue(std::string("let")));
    EXPECT_EQ(read(kEditor, "AXSelectedTextRange"), AttributeValue(AXValue::range({3, 0})));
    // What no event follows is read again for the next reader.
    AttributeValue value;
    bool refresh = false;
    EXPECT_EQ(mirror->read(kEditor, "AXPosition", value, refresh), AXErrorCode::cannotComplete);
    EXPECT_TRUE(refresh);
    mirror->store(kEditor, "AXPosition", AXErrorCode::success, AXValue::point({10, 20}));
    EXPECT_EQ(mirror->read(kEditor, "AXPosition", value, refresh), AXErrorCode::success);
    EXPECT_TRUE(refresh);
    EXPECT_EQ(mirror->read(kEditor, "AXValue", value, refresh), AXErrorCode::success);
    EXPECT_FALSE(refresh);
    mirror->store(3, "AXTitle", AXErrorCode::attributeUnsupported);
    read(3, "AXTitle", AXErrorCode::attributeUnsupported);

    // A keystroke: the selection's change is told before the text's.
    uint64_t version = mirror->version();
    mirror->editorShows({"let x", {5, 0}}, false);
    EXPECT_EQ(told(), (std::vector<std::string>{"7 AXSelectedTextChanged", "7 AXValueChanged"}));
    EXPECT_GT(mirror->version(), version);

    // Read again unchanged: nothing to tell, the version stays.
    version = mirror->version();
    mirror->editorShows({"let x", {5, 0}}, false);
    EXPECT_TRUE(told().empty());
    EXPECT_EQ(mirror->version(), version);

    // A selection: its text is read from what the editor shows.
    mirror->editorShows({"let x", {0, 3}}, false);
    EXPECT_EQ(told(), std::vector<std::string>{"7 AXSelectedTextChanged"});
    EXPECT_EQ(read(kEditor, "AXSelectedText"), AttributeValue(std::string("let")));
    EXPECT_GT(mirror->version(), version);

    // An edit and its undo told while it could not be read: the text reads
    // as before, but it changed meanwhile.
    version = mirror->version();
    mirror->editorShows({"let x", {0, 3}}, true);
    EXPECT_EQ(told(), std::vector<std::string>{"7 AXValueChanged"});
    EXPECT_GT(mirror->version(), version);

    // The window's file moves the version on; its title does not.
    version = mirror->version();
    mirror->store(3, "AXDocument", AXErrorCode::success, std::string("file:///a.swift"));
    EXPECT_GT(mirror->version(), version);
    version = mirror->version();
    mirror->store(3, "AXTitle", AXErrorCode::success, std::string("a.swift"));
    EXPECT_EQ(mirror->version(), version);

    // The focus leaves for a widget that is no editor: what the editor
    // showed goes with it.
    mirror->focusMoved(std::nullopt, 9, AttributeValue());
    EXPECT_EQ(told(), std::vector<std::string>{"9 AXFocusedUIElementChanged"});
    EXPECT_EQ(read(0, "AXFocusedUIElement"), AttributeValue());
    read(kEditor, "AXValue", AXErrorCode::cannotComplete);
    EXPECT_GT(mirror->version(), version);
}

TEST_F(EditorMirrorTest, AReadWhileAWriteIsInFlightIsAnsweredAtOnceAndTheWriterHearsOfItsOutcomeBeforeTheChangesNotices) {
    focusEditor("let");
    told();
    std::promise<void> editorAnswers;
    // The bus thread, inside a write the editor has not answered yet.
    std::thread bus([&, answered = editorAnswers.get_future()]() mutable {
        mirror->callStarted();
        answered.wait();
        mirror->callAnswered();
        mirror->editorShows({"let answer = 42", {15, 0}}, false, [&] {
            MainQueue::async([&] {
                // The writer reads what it wrote.
                EXPECT_EQ(read(kEditor, "AXValue"), AttributeValue(std::string("let answer = 42")));
                notifications.push_back("written");
            });
        });
    });
    // Read meanwhile: what the editor showed before the write.
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(read(kEditor, "AXValue"), AttributeValue(std::string("let")));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_FALSE(mirror->stale());
    const uint64_t before = mirror->version();

    editorAnswers.set_value();
    bus.join();
    EXPECT_EQ(told(), (std::vector<std::string>{"written", "7 AXSelectedTextChanged", "7 AXValueChanged"}));
    EXPECT_EQ(read(kEditor, "AXValue"), AttributeValue(std::string("let answer = 42")));
    // Whatever was computed from the text before the write is out of date.
    EXPECT_NE(mirror->version(), before);
}

// A write's result is checked on the bus thread against the text as kept,
// never against a text the editor is not known to show.
TEST_F(EditorMirrorTest, TellsWhetherTheEditorShowsAText) {
    EXPECT_FALSE(mirror->reads(kEditor, "")) << "before the editor joined";
    focusEditor("let answer = 42");
    EXPECT_TRUE(mirror->reads(kEditor, "let answer = 42"));
    EXPECT_FALSE(mirror->reads(kEditor, "let answer = 4"));
    EXPECT_FALSE(mirror->reads(kEditor + 1, "let answer = 42")) << "another element";
    mirror->callStarted();
    mirror->callUnanswered();
    EXPECT_FALSE(mirror->reads(kEditor, "let answer = 42")) << "a stale editor";
}

TEST_F(EditorMirrorTest, AHungEditorIsStaleAfterTwoSilentSecondsAndFollowedAgainOnceItAnswers) {
    focusEditor("let");
    told();

    // A slow editor, answering each call after 1.5 s, is waited for.
    for (int call = 0; call < 5; ++call) {
        mirror->callStarted();
        time.advance(1500ms);
        EXPECT_FALSE(mirror->callAnswered());
    }
    time.advance(5s);
    EXPECT_FALSE(mirror->stale());
    EXPECT_TRUE(told().empty());

    // One that answers nothing for two seconds is stale: the panel is told.
    mirror->callStarted();
    time.advance(1900ms);
    EXPECT_FALSE(mirror->stale());
    time.advance(100ms);
    EXPECT_TRUE(mirror->stale());
    EXPECT_EQ(told(), std::vector<std::string>{"0 AXApplicationHidden"});
    // Its reads fail, nothing is asked of it; its focused widget is kept.
    AttributeValue value;
    bool refresh = true;
    EXPECT_EQ(mirror->read(kEditor, "AXValue", value, refresh), AXErrorCode::cannotComplete);
    EXPECT_EQ(mirror->read(kEditor, "AXPosition", value, refresh), AXErrorCode::cannotComplete);
    EXPECT_FALSE(refresh);
    EXPECT_EQ(read(0, "AXFocusedUIElement"), AttributeValue(std::string("the editor")));
    time.advance(30s);
    EXPECT_TRUE(told().empty()) << "told once";

    // Its first answer: followed again, as it was.
    EXPECT_TRUE(mirror->callAnswered());
    EXPECT_FALSE(mirror->stale());
    EXPECT_EQ(read(kEditor, "AXValue"), AttributeValue(std::string("let")));

    // A call the library gave up on makes it stale at once.
    mirror->callStarted();
    mirror->callUnanswered();
    EXPECT_TRUE(mirror->stale());
    EXPECT_EQ(told(), std::vector<std::string>{"0 AXApplicationHidden"});
    EXPECT_TRUE(mirror->callAnswered());
}

}  // namespace
}  // namespace platform::ax
