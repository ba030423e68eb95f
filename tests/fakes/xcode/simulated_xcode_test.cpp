#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/manual_time.hpp"
#include "tests/fakes/xcode/simulated_xcode.hpp"

namespace fakes {
namespace {

using platform::ax::AttributeValue;
using platform::ax::AXErrorCode;
using platform::ax::Range;
using Part = SimulatedXcode::Part;

std::string read(const platform::ax::Element& e, const std::string& attribute) {
    AttributeValue v;
    if (e.copyAttributeValue(attribute, v) != AXErrorCode::success) return "<fails>";
    if (auto* s = std::get_if<std::string>(&v)) return *s;
    return "<other>";
}

TEST(SimulatedXcodeTest, EditsPostXcodesNotificationsAndCountCharacters) {
    platform::ManualTime time;
    SimulatedXcode xcode;
    xcode.launch();
    xcode.openFile("/tmp/My Project/a.swift", "ab\ncd\n");
    EXPECT_EQ(read(*xcode.element(Part::window), "AXDocument"), "file:///tmp/My%20Project/a.swift");

    std::vector<std::string> seen;
    std::shared_ptr<platform::ax::Observer> observer;
    ASSERT_EQ(platform::ax::Observer::create(
                  xcode.pid(),
                  [&](platform::ax::Observer&, const platform::ax::Element&, const std::string& n, const nlohmann::json&) {
                      seen.push_back(n);
                  },
                  observer),
              AXErrorCode::success);
    observer->addToMainRunLoop();
    for (const char* n : {"AXSelectedTextChanged", "AXValueChanged"}) observer->addNotification(*xcode.element(Part::editor), n);

    xcode.select(4);
    xcode.type("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD");  // one character
    time.settle();
    EXPECT_EQ(seen, (std::vector<std::string>{"AXSelectedTextChanged", "AXSelectedTextChanged", "AXValueChanged"}));
    EXPECT_EQ(xcode.selection(), (Range{5, 0}));
    xcode.select(3, 3);
    EXPECT_EQ(read(*xcode.element(Part::editor), "AXSelectedText"), "c\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD" "d");

    xcode.undo();
    EXPECT_EQ(xcode.text(), "ab\ncd\n");
    EXPECT_EQ(xcode.selection(), (Range{3, 0}));  // the start of the edited line

    // A write of the selection outside the text is refused.
    auto editor = *xcode.element(Part::editor);
    EXPECT_EQ(editor.setAttributeValue("AXSelectedTextRange", platform::ax::AXValue::range({6, 1})),
              AXErrorCode::illegalArgument);
    EXPECT_EQ(editor.setAttributeValue("AXSelectedTextRange", platform::ax::AXValue::range({6, 0})),
              AXErrorCode::success);
}

TEST(SimulatedXcodeTest, OnlyAnEnabledExtensionCommandRunsTheHook) {
    platform::ManualTime time;
    SimulatedXcode xcode(SimulatedXcode::ExtensionMenu{"Other Extension", {"First", "Second"}});
    std::vector<std::string> ran;
    xcode.setCommandHandler([&](const std::string& command) { ran.push_back(command); });
    xcode.launch();
    xcode.installExtension(false);

    AttributeValue menuBar;
    ASSERT_EQ(xcode.element(Part::application)->copyAttributeValue("AXMenuBar", menuBar), AXErrorCode::success);
    AttributeValue children;
    xcode.element(Part::extensionMenu)->copyAttributeValue("AXChildren", children);
    AttributeValue items;
    std::get<std::vector<platform::ax::Element>>(children).front().copyAttributeValue("AXChildren", items);
    auto second = std::get<std::vector<platform::ax::Element>>(items).at(1);
    EXPECT_EQ(read(second, "AXTitle"), "Second");

    EXPECT_EQ(second.performAction("AXPress"), AXErrorCode::cannotComplete);
    xcode.setExtensionEnabled(true);
    EXPECT_EQ(second.performAction("AXPress"), AXErrorCode::success);
    EXPECT_TRUE(ran.empty());  // Xcode runs the command later
    time.settle();
    EXPECT_EQ(ran, std::vector<std::string>{"Second"});
    EXPECT_EQ(xcode.commandPresses(), 1);

    xcode.removeExtension();
    EXPECT_EQ(second.performAction("AXPress"), AXErrorCode::invalidUIElement);
    const pid_t pid = xcode.pid();
    xcode.terminate();
    EXPECT_EQ(read(platform::ax::Element::application(pid), "AXTitle"), "<fails>");
}

}  // namespace
}  // namespace fakes
