#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "platform/ax/ax.hpp"
#include "platform/ax/publisher.hpp"
#include "platform/core/main_queue.hpp"
#include "platform/core/manual_time.hpp"
#include "platform/core/task.hpp"

using namespace platform;
using namespace platform::ax;

namespace {

constexpr pid_t kPid = 4242;

struct Received {
    Element element;
    std::string name;
    nlohmann::json info;
};

class AxTest : public ::testing::Test {
protected:
    void SetUp() override {
        app = PublishedApplication::publish(kPid);
        ASSERT_TRUE(app);
        window = app->createElement();
        editor = app->createElement();
        app->application().appendChild(*window);
        window->appendChild(*editor);
    }
    void TearDown() override { setProcessTrusted(true); }

    std::shared_ptr<Observer> makeObserver(std::vector<Received>& into) {
        std::shared_ptr<Observer> observer;
        EXPECT_EQ(Observer::create(kPid,
                                   [&into](Observer&, const Element& e, const std::string& n, const nlohmann::json& i) {
                                       EXPECT_TRUE(MainQueue::isMainThread());
                                       into.push_back({e, n, i});
                                   },
                                   observer),
                  AXErrorCode::success);
        observer->addToMainRunLoop();
        return observer;
    }

    ManualTime time;
    std::unique_ptr<PublishedApplication> app;
    std::unique_ptr<PublishedElement> window;
    std::unique_ptr<PublishedElement> editor;
};

TEST_F(AxTest, ReadsEachKindOfValueAndTellsWhyAReadFails) {
    editor->set("AXDescription", std::string("Source Editor"));
    editor->set("AXEnabled", true);
    editor->set("AXSelectedTextRange", AXValue::range({12, 3}));
    editor->set("AXFocusedUIElement", std::monostate{});

    AttributeValue value;
    ASSERT_EQ(editor->element().copyAttributeValue("AXDescription", value), AXErrorCode::success);
    EXPECT_EQ(std::get<std::string>(value), "Source Editor");
    ASSERT_EQ(editor->element().copyAttributeValue("AXEnabled", value), AXErrorCode::success);
    EXPECT_TRUE(std::get<bool>(value));
    ASSERT_EQ(editor->element().copyAttributeValue("AXSelectedTextRange", value), AXErrorCode::success);
    EXPECT_EQ(std::get<AXValue>(value).asRange(), (Range{12, 3}));
    EXPECT_FALSE(std::get<AXValue>(value).asPoint());
    ASSERT_EQ(editor->element().copyAttributeValue("AXFocusedUIElement", value), AXErrorCode::success);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(value));

    // The tree: the application element is the same for every handle of its pid.
    ASSERT_EQ(Element::application(kPid).copyAttributeValue("AXChildren", value), AXErrorCode::success);
    EXPECT_EQ(std::get<std::vector<Element>>(value), std::vector<Element>{window->element()});
    ASSERT_EQ(window->element().copyAttributeValue("AXParent", value), AXErrorCode::success);
    EXPECT_EQ(std::get<Element>(value), Element::application(kPid));
    EXPECT_EQ(editor->element().pid(), kPid);

    EXPECT_EQ(editor->element().copyAttributeValue("AXTitle", value), AXErrorCode::attributeUnsupported);
    editor->fail("AXDescription", AXErrorCode::cannotComplete);
    EXPECT_EQ(editor->element().copyAttributeValue("AXDescription", value), AXErrorCode::cannotComplete);
    editor->clearFailure("AXDescription");
    EXPECT_EQ(editor->element().copyAttributeValue("AXDescription", value), AXErrorCode::success);

    EXPECT_EQ(Element::application(kPid + 1).copyAttributeValue("AXChildren", value), AXErrorCode::cannotComplete);
    const Element gone = editor->element();
    editor.reset();
    EXPECT_EQ(gone.copyAttributeValue("AXDescription", value), AXErrorCode::invalidUIElement);

    setProcessTrusted(false);
    EXPECT_FALSE(isProcessTrusted());
    EXPECT_EQ(window->element().copyAttributeValue("AXParent", value), AXErrorCode::apiDisabled);
    setProcessTrusted(true);
    EXPECT_TRUE(isProcessTrusted());
}

TEST_F(AxTest, WritesAndActionsGoToThePublishersHandlers) {
    std::vector<AttributeValue> written;
    editor->onWrite("AXSelectedTextRange", [&](const AttributeValue& v) {
        if (!std::holds_alternative<AXValue>(v)) return AXErrorCode::illegalArgument;
        written.push_back(v);
        editor->set("AXSelectedTextRange", v);  // the handler may update its own element
        return AXErrorCode::success;
    });
    int presses = 0;
    editor->onAction("AXPress", [&] {
        ++presses;
        return AXErrorCode::success;
    });

    EXPECT_EQ(editor->element().setAttributeValue("AXSelectedTextRange", AXValue::range({4, 0})), AXErrorCode::success);
    EXPECT_EQ(editor->element().setAttributeValue("AXSelectedTextRange", std::string("x")),
              AXErrorCode::illegalArgument);
    EXPECT_EQ(editor->element().setAttributeValue("AXValue", std::string("x")), AXErrorCode::attributeUnsupported);
    ASSERT_EQ(written.size(), 1u);
    AttributeValue value;
    editor->element().copyAttributeValue("AXSelectedTextRange", value);
    EXPECT_EQ(std::get<AXValue>(value).asRange(), (Range{4, 0}));

    EXPECT_EQ(editor->element().performAction("AXPress"), AXErrorCode::success);
    EXPECT_EQ(window->element().performAction("AXPress"), AXErrorCode::actionUnsupported);
    EXPECT_EQ(presses, 1);

    setProcessTrusted(false);
    EXPECT_EQ(editor->element().performAction("AXPress"), AXErrorCode::apiDisabled);
    EXPECT_EQ(presses, 1);
}

// An edit worked out from one text lands only on that text, and succeeds
// only when the text after it is the one it was worked out to give.
TEST_F(AxTest, WritesKeptToTheTextTheyWereWorkedOutFromAndCheckedAgainstTheTextAfterThem) {
    struct Case {
        const char* what;
        std::optional<std::string> whileValueIs, thenValueIs;
        AXErrorCode code;
        std::string after;
    };
    const Case cases[] = {
        {"both texts as worked out", "let", "let b", AXErrorCode::success, "let b"},
        {"the text moved on before", "le", "let b", AXErrorCode::failure, "let"},
        {"another text after", "let", "let a", AXErrorCode::failure, "let b"},
        {"no texts given", std::nullopt, std::nullopt, AXErrorCode::success, "let b"},
    };
    for (const auto& c : cases) {
        editor->set("AXValue", std::string("let"));
        editor->onWrite("AXSelectedText", [&](const AttributeValue& v) {
            AttributeValue text;
            editor->element().copyAttributeValue("AXValue", text);
            editor->set("AXValue", std::get<std::string>(text) + std::get<std::string>(v));
            return AXErrorCode::success;
        });
        std::optional<AXErrorCode> code;
        editor->element().setAttributeValues({{"AXSelectedText", std::string(" b")}},
                                             [&](AXErrorCode outcome) { code = outcome; }, c.whileValueIs,
                                             c.thenValueIs);
        time.settle();
        EXPECT_EQ(code, c.code) << c.what;
        AttributeValue text;
        editor->element().copyAttributeValue("AXValue", text);
        EXPECT_EQ(text, AttributeValue(c.after)) << c.what;
    }
}

TEST_F(AxTest, ObserversGetTheirNotificationsOnTheMainQueueInOrder) {
    std::vector<Received> appLevel;
    std::vector<Received> editorLevel;
    auto appObserver = makeObserver(appLevel);
    auto editorObserver = makeObserver(editorLevel);
    const Element application = Element::application(kPid);
    EXPECT_EQ(appObserver->addNotification(application, "AXFocusedUIElementChanged"), AXErrorCode::success);
    EXPECT_EQ(appObserver->addNotification(application, "AXFocusedUIElementChanged"),
              AXErrorCode::notificationAlreadyRegistered);
    EXPECT_EQ(editorObserver->addNotification(editor->element(), "AXSelectedTextChanged"), AXErrorCode::success);
    EXPECT_EQ(editorObserver->addNotification(editor->element(), "AXValueChanged"), AXErrorCode::success);
    EXPECT_EQ(editorObserver->addNotification(Element::application(kPid + 1), "AXValueChanged"),
              AXErrorCode::illegalArgument);

    editor->post("AXSelectedTextChanged");
    editor->post("AXValueChanged", {{"key", "value"}});
    editor->post("AXFocusedUIElementChanged");  // registered on the application: every element's
    window->post("AXValueChanged");             // not the registered element
    EXPECT_TRUE(editorLevel.empty());           // nothing before the main queue runs
    time.settle();

    ASSERT_EQ(editorLevel.size(), 2u);
    EXPECT_EQ(editorLevel[0].name, "AXSelectedTextChanged");
    EXPECT_EQ(editorLevel[1].name, "AXValueChanged");
    EXPECT_EQ(editorLevel[1].info["key"], "value");
    ASSERT_EQ(appLevel.size(), 1u);
    EXPECT_EQ(appLevel[0].element, editor->element());

    // Posted from another thread, still delivered on the main queue.
    Task<>::run([&] { editor->post("AXValueChanged"); }).wait();
    time.settle();
    EXPECT_EQ(editorLevel.size(), 3u);

    // Off the run loop, unregistered or released: nothing arrives.
    editorObserver->removeFromRunLoop();
    editor->post("AXValueChanged");
    time.settle();
    EXPECT_EQ(editorLevel.size(), 3u);
    editorObserver->addToMainRunLoop();
    EXPECT_EQ(editorObserver->removeNotification(editor->element(), "AXValueChanged"), AXErrorCode::success);
    EXPECT_EQ(editorObserver->removeNotification(editor->element(), "AXValueChanged"),
              AXErrorCode::notificationNotRegistered);
    editor->post("AXValueChanged");
    editor->post("AXFocusedUIElementChanged");
    appObserver.reset();
    time.settle();
    EXPECT_EQ(editorLevel.size(), 3u);
    EXPECT_EQ(appLevel.size(), 1u);
}

TEST_F(AxTest, RegistrationFailsForElementsThatAreGone) {
    std::vector<Received> received;
    auto observer = makeObserver(received);
    const Element gone = window->element();
    window.reset();
    EXPECT_EQ(observer->addNotification(gone, "AXMoved"), AXErrorCode::invalidUIElement);
    std::shared_ptr<Observer> none;
    EXPECT_EQ(Observer::create(0, [](Observer&, const Element&, const std::string&, const nlohmann::json&) {}, none),
              AXErrorCode::illegalArgument);
    EXPECT_FALSE(PublishedApplication::publish(kPid));  // one application per process
    app.reset();
    EXPECT_EQ(observer->addNotification(Element::application(kPid), "AXMoved"), AXErrorCode::cannotComplete);
}

TEST_F(AxTest, ReadsFromOtherThreadsWhileThePublisherChangesTheTree) {
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0}, torn{0};
    auto reader = Task<>::run([&] {
        AttributeValue value;
        while (!stop) {
            if (editor->element().copyAttributeValue("AXValue", value) == AXErrorCode::success) {
                const auto* text = std::get_if<std::string>(&value);
                if (!text || text->size() >= 50 || text->find_first_not_of('x') != std::string::npos) ++torn;
            }
            ++reads;
        }
    });
    // The writer keeps changing the value until the reader has read it many
    // times meanwhile.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (size_t i = 0; reads.load() < 2000 && std::chrono::steady_clock::now() < giveUp; ++i) {
        editor->set("AXValue", std::string(i % 50, 'x'));
    }
    stop = true;
    reader.wait();
    EXPECT_GE(reads.load(), 2000);
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace

TEST(AxTrust, ChangesArriveOnTheMainQueueOnlyWhenTheValueChanges) {
    ManualTime time;
    std::vector<bool> received;
    auto subscription = processTrustChanged().sink([&](const bool& trusted) {
        EXPECT_TRUE(MainQueue::isMainThread());
        received.push_back(trusted);
    });
    setProcessTrusted(true);  // already trusted: nothing to announce
    Task<>::run([] { setProcessTrusted(false); }).wait();
    EXPECT_TRUE(received.empty()) << "delivered before the main queue ran";
    time.settle();
    setProcessTrusted(false);
    setProcessTrusted(true);
    time.settle();
    EXPECT_EQ(received, (std::vector<bool>{false, true}));
}
