#include <gtest/gtest.h>

#include "platform/ax/publisher.hpp"
#include "platform/core/logger.hpp"
#include "platform/core/manual_time.hpp"
#include "platform/workspace/workspace.hpp"
#include "quillo/xcode/ax_element.hpp"
#include "quillo/xcode/observer_ax.hpp"

namespace quillo {
namespace {

using platform::ax::AXErrorCode;
using platform::ax::AXValue;
using platform::ax::PublishedElement;

constexpr pid_t kPid = 5151;

// menu bar
//   File           (title unreadable)
//   View
//     Editor       (not a direct child of the menu bar)
//   Editor
//     menu (no title)
//       Quillo Extension
class AxElementTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = platform::ax::PublishedApplication::publish(kPid);
        menuBar = add(app->application(), "AXMenuBar", "");
        file = add(*menuBar, "AXMenuBarItem", "File");
        file->fail("AXTitle", AXErrorCode::cannotComplete);
        view = add(*menuBar, "AXMenuBarItem", "View");
        nestedEditor = add(*view, "AXMenuItem", "Editor");
        editor = add(*menuBar, "AXMenuBarItem", "Editor");
        editor->set("AXEnabled", true);
        menu = add(*editor, "AXMenu", "");
        extension = add(*menu, "AXMenuItem", "Quillo Extension");
        extension->set("AXIdentifier", std::string("ext"));
    }

    PublishedElement* add(PublishedElement& parent, const std::string& role, const std::string& title) {
        owned.push_back(app->createElement());
        auto& e = *owned.back();
        e.set("AXRole", role);
        if (!title.empty()) e.set("AXTitle", title);
        parent.appendChild(e);
        return &e;
    }

    static auto titled(const std::string& title) {
        return [title](const AXUIElement& e) {
            try {
                return getStringAttribute(e, "AXTitle") == title;
            } catch (const AXError&) {
                return false;
            }
        };
    }

    platform::ManualTime time;
    platform::PrintCapture prints;
    std::unique_ptr<platform::ax::PublishedApplication> app;
    std::vector<std::unique_ptr<PublishedElement>> owned;
    PublishedElement *menuBar, *file, *view, *nestedEditor, *editor, *menu, *extension;
};

TEST_F(AxElementTest, TypedReadsThrowTheResultCodeAndAnotherTypeAsZero) {
    EXPECT_EQ(getStringAttribute(editor->element(), "AXTitle"), "Editor");
    EXPECT_EQ(getBoolAttribute(editor->element(), "AXEnabled"), true);
    EXPECT_EQ(getElementAttribute(editor->element(), "AXParent"), menuBar->element());
    EXPECT_EQ(getElementsAttribute(editor->element(), "AXChildren"), std::vector<AXUIElement>{menu->element()});
    editor->set("AXFocusedUIElement", std::monostate{});
    EXPECT_FALSE(getElementAttribute(editor->element(), "AXFocusedUIElement"));  // success without a value

    try {
        getBoolAttribute(editor->element(), "AXTitle");
        FAIL();
    } catch (const AXError& e) {
        EXPECT_EQ(e.axCode(), AXErrorCode::success);
        EXPECT_EQ(e.domain(), "ApplicationServices.AXError");
    }
    try {
        getStringAttribute(file->element(), "AXTitle");
        FAIL();
    } catch (const AXError& e) {
        EXPECT_EQ(e.code(), -25204);
    }
    EXPECT_THROW(getStringAttribute(editor->element(), "AXDocument"), AXError);
}

TEST_F(AxElementTest, UnpackedValuesGiveNothingOnAnyFailure) {
    editor->set("AXSelectedTextRange", AXValue::range({12, 0}));
    EXPECT_EQ(selectedTextRange(editor->element())->lowerBound, 12);
    EXPECT_EQ(selectedTextRange(editor->element())->upperBound, 12);
    editor->set("AXSelectedTextRange", AXValue::range({12, 3}));
    EXPECT_EQ(selectedTextRange(editor->element())->upperBound, 15);
    editor->set("AXPosition", AXValue::point({100, 50}));
    editor->set("AXSize", AXValue::size({800, 600}));
    EXPECT_EQ(position(editor->element()), (platform::ax::Point{100, 50}));
    EXPECT_EQ(size(editor->element()), (platform::ax::Size{800, 600}));

    editor->set("AXSize", AXValue::point({1, 2}));  // another packed type
    EXPECT_FALSE(size(editor->element()));
    editor->fail("AXPosition", AXErrorCode::failure);
    EXPECT_FALSE(position(editor->element()));
    EXPECT_FALSE(selectedTextRange(menu->element()));
}

TEST_F(AxElementTest, SourceEditorTestAndParentSearch) {
    auto area = add(*extension, "AXTextArea", "");
    area->set("AXDescription", std::string("Source Editor"));
    auto child = add(*area, "AXStaticText", "");
    auto grandchild = add(*child, "AXStaticText", "");
    child->fail("AXDescription", AXErrorCode::cannotComplete);
    EXPECT_TRUE(isSourceEditor(area->element()));
    EXPECT_FALSE(isSourceEditor(child->element()));
    EXPECT_EQ(firstParent(grandchild->element(), isSourceEditor), area->element());  // past the unreadable one
    EXPECT_FALSE(firstParent(area->element(), isSourceEditor));
    child->fail("AXParent", AXErrorCode::cannotComplete);
    EXPECT_FALSE(firstParent(grandchild->element(), isSourceEditor));
}

TEST_F(AxElementTest, FindChildTriesDirectChildrenBeforeDescending) {
    EXPECT_EQ(findChild(menuBar->element(), std::nullopt, std::nullopt, std::nullopt), file->element());
    // The direct "Editor" wins over the one nested under "View", which comes first in order.
    EXPECT_EQ(findChild(menuBar->element(), std::nullopt, std::nullopt, "Editor"), editor->element());
    EXPECT_EQ(findChild(menuBar->element(), "ext", "AXMenuItem", "Quillo Extension"), extension->element());
    EXPECT_FALSE(findChild(menuBar->element(), "other", std::nullopt, "Quillo Extension"));
    // An unreadable title reads as empty.
    EXPECT_EQ(findChild(menuBar->element(), std::nullopt, "AXMenuBarItem", ""), file->element());
}

TEST_F(AxElementTest, ChildrenSearchKeepsThePathOfItsMatch) {
    std::vector<AXUIElement> path{file->element()};
    EXPECT_FALSE(children(view->element(), true, path, titled("Quillo Extension")));
    EXPECT_EQ(path, std::vector<AXUIElement>{file->element()});  // unchanged after a failure

    path.clear();
    EXPECT_EQ(children(menuBar->element(), true, path, titled("Editor")), editor->element());
    EXPECT_EQ(path, (std::vector<AXUIElement>{menuBar->element(), editor->element()}));

    path.clear();
    EXPECT_FALSE(children(menuBar->element(), true, path, titled("Quillo Extension")));  // never descends
    EXPECT_EQ(children(editor->element(), false, path, titled("Quillo Extension")), extension->element());
    EXPECT_EQ(path, (std::vector<AXUIElement>{editor->element(), menu->element(), extension->element()}));
    EXPECT_TRUE(prints.contains("AXUIELement children firstWhere self=Editor enabled=true childrenCount=1"));
    EXPECT_TRUE(prints.contains("AXUIELement children firstWhere self= enabled=false childrenCount=1"));
}

TEST_F(AxElementTest, DescriptionsForTheLog) {
    EXPECT_EQ(describeElements({editor->element(), file->element(), extension->element()}),
              "[{title:Editor,childCount:1}, {title:,childCount:0}, {title:Quillo Extension,childCount:0}]");
    EXPECT_EQ(ancestorsDescription(menu->element()),
              "[\"[{title:,childCount:1}]\", "
              "\"[{title:,childCount:0}, {title:View,childCount:1}, {title:Editor,childCount:1}]\", "
              "\"[{title:,childCount:3}]\"]");

    // A deep tree of wide levels: bounded, "…" standing for the rest.
    PublishedElement* deepest = extension;
    for (int level = 0; level < 10; ++level) deepest = add(*deepest, "AXGroup", "level" + std::to_string(level));
    for (int sibling = 0; sibling < 24; ++sibling) add(*deepest, "AXGroup", "s" + std::to_string(sibling));
    auto leaf = add(*deepest, "AXGroup", "leaf");
    const std::string line = ancestorsDescription(leaf->element());
    EXPECT_TRUE(line.starts_with("[\"[{title:s0,childCount:0}, ")) << line;
    EXPECT_NE(line.find("{title:s19,childCount:0}, …]\", \"[{title:level9,childCount:25}]\""), std::string::npos)
        << line;
    EXPECT_EQ(line.find("s20"), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with("\"[{title:level3,childCount:1}]\", …]")) << line;

    // An editor read by another thread has its line described there.
    editor->set("AXAncestorsDescription", std::string("[\"[{title:x,childCount:1}]\"]"));
    EXPECT_EQ(ancestorsDescription(editor->element()), "[\"[{title:x,childCount:1}]\"]");
}

TEST_F(AxElementTest, ObserverRegistersEachNameAndDeliversThemOnTheMainQueue) {
    platform::LogCapture logs;
    platform::workspace::RunningApplication process(std::string("org.example"), kPid);
    std::vector<std::string> received;
    ObserverAX observer(process, [&](ObserverAX& o, const AXUIElement& e, const std::string& n, const nlohmann::json& info) {
        EXPECT_EQ(&o, &observer);
        EXPECT_EQ(e, menu->element());
        received.push_back(n + info.value("k", ""));
    });
    observer.addNotification({"AXMenuOpened"}, menu->element());
    observer.addNotification({"AXMenuOpened", "AXMenuClosed"}, menu->element());  // the repeat is no failure
    EXPECT_TRUE(logs.contains("Observer addNotification for=AXMenuClosed"));
    menu->post("AXMenuOpened", {{"k", "1"}});
    menu->post("AXMenuClosed");
    time.settle();
    EXPECT_EQ(received, (std::vector<std::string>{"AXMenuOpened1", "AXMenuClosed"}));
    EXPECT_TRUE(prints.contains("Codeium internalInfoCallback notif=AXMenuClosed"));

    const auto gone = file->element();
    owned.erase(owned.begin() + 1);  // the "File" item
    try {
        observer.addNotification({"AXMoved", "AXResized"}, gone);
        FAIL();
    } catch (const AXError& e) {
        EXPECT_EQ(e.axCode(), AXErrorCode::invalidUIElement);
    }
    EXPECT_FALSE(logs.contains("Observer addNotification for=AXResized"));

    observer.removeFromRunLoop();
    menu->post("AXMenuClosed");
    time.settle();
    EXPECT_EQ(received.size(), 2u);
}

}  // namespace
}  // namespace quillo
