// Every window of the application, built once, then switched live from one
// appearance to the other and back, both ways: each visible text reads
// against the pixels behind it (4.5:1, 3:1 from 18 px), and the pictures
// are saved for people to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QTest>

#include "platform/hotkeys/fake_backend.hpp"
#include "platform/ui/appearance.hpp"
#include "platform/ui/color_scheme_detector.hpp"
#include "quillo/app/home_window_manager.hpp"
#include "quillo/autocomplete/autocomplete_panel_view.hpp"
#include "quillo/chat_window/chat_manager.hpp"
#include "quillo/chat_window/chat_view.hpp"
#include "quillo/chat_window/expanding_text_input.hpp"
#include "quillo/chat_window/message_composer_view.hpp"
#include "quillo/message_list/message_list_view.hpp"
#include "quillo/onboarding/autocomplete_feature_setup_view_model.hpp"
#include "quillo/onboarding/chat_gpt_setup_view_model.hpp"
#include "quillo/onboarding/home_view.hpp"
#include "quillo/shell/accordion_view.hpp"
#include "quillo/shell/hotkey_manager.hpp"
#include "tests/quillo/chat_window/chat_window_fixture.hpp"
#include "tests/quillo/markdown/text_rows_in_picture.hpp"
#include "tests/support/widgets/pictures.hpp"
#include "tests/support/widgets/widget_test.hpp"

namespace quillo {
namespace {

using platform::ui::Appearance;
using Step = OnboardingViewModel::OnboardingStep;
using Feature = OnboardingViewModel::FeaturesSetupFeature;

// An answer with every block kind Markdown gives, the labelled quotes among
// them.
const char* kEveryBlockKind = R"(# A heading of level one
## Level two
### Level three

A paragraph with **bold**, *italic*, ~~struck~~ and `code`, and a [link](https://example.com).

> Tip: a labelled quote
> goes on here.

> A plain quote.

1. One
2. Two holds a list
   - nested bullet
     - deeper

- [x] done task
- [ ] open task

| Name | Kind |
|------|:----:|
| `id` | UUID |
| text | String |

```swift:Sources/App/Point.swift
struct Point { let x: Double }
```

```
plain output
```

<div><b>bold HTML</b> x<sup>2</sup></div>

---

The end.
)";

class EveryWindow : public ChatWindowTest {
protected:
    EveryWindow() {
        DependencyInjector::registerService(HotkeyManager::create());
        DependencyInjector::registerService(detector);
        DependencyInjector::registerService(home);
        platform::ui::AppearanceSource::shared().setOverride(Appearance::light);
        detector->darkMode = false;
    }
    ~EveryWindow() override { platform::ui::AppearanceSource::shared().setOverride(std::nullopt); }

    // The window as built, checked and switched live to the other
    // appearance (pictures.hpp); then switched live to the other one and
    // checked there and after switching back.
    void expectBothWays(QWidget& window, const std::string& label,
                        const std::function<std::vector<testing_support::Text>()>& claimed = {}) {
        for (auto appearance : {Appearance::light, Appearance::dark}) {
            SCOPED_TRACE(label + " from " + std::string(platform::ui::toString(appearance)));
            switchTo(appearance);
            testing_support::expectPicture(window, claimed ? claimed() : std::vector<testing_support::Text>{},
                                           label + "-from-" + std::string(platform::ui::toString(appearance)));
        }
        switchTo(Appearance::light);
    }
    // Tall enough that nothing of the page is scrolled out of the picture.
    void showWhole(QWidget& window) {
        window.setMinimumSize(0, 0);
        window.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        window.resize(window.width(), 1800);
        time.settle();
        QApplication::processEvents();
    }
    void switchTo(Appearance appearance) {
        platform::ui::AppearanceSource::shared().setOverride(appearance);
        // As the detector window keeps it in the application.
        detector->darkMode = appearance == Appearance::dark;
        time.settle();
        QApplication::processEvents();
    }

    std::shared_ptr<platform::hotkeys::FakeKeyBackend> keys = platform::hotkeys::FakeKeyBackend::install();
    std::shared_ptr<platform::ui::ColorSchemeDetector> detector = std::make_shared<platform::ui::ColorSchemeDetector>();
    std::shared_ptr<HomeWindowManager> home = std::make_shared<HomeWindowManager>();
};

TEST_F(EveryWindow, theChatWithEveryBlockKindReadsInBothAppearances) {
    auto thread = threadManager->getLastThread();
    addFinished(*thread, "Show me every kind of block.", true);
    addFinished(*thread, kEveryBlockKind, false);
    ChatManager manager(std::make_shared<AppConfig>());
    time.settle();
    auto* window = manager.window();
    ASSERT_TRUE(window);
    // Tall enough for the whole answer.
    window->setMinimumSize(0, 0);
    window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    window->resize(560, 1500);
    window->show();
    auto& list = *manager.chatView()->messageList();
    ASSERT_TRUE(testing_support::spinEventsUntil([&] {
        time.advance(std::chrono::milliseconds(100));
        return list.builtRowCount() == 2;
    }));
    time.settle();
    QApplication::processEvents();
    expectBothWays(*window, "chat", [&] { return testing_support::textRowsIn(*window); });
}

TEST_F(EveryWindow, theChatWithoutAKeyReadsInBothAppearances) {
    testing_support::setChatKey(std::nullopt);
    ChatManager manager(std::make_shared<AppConfig>());
    time.settle();
    auto* window = manager.window();
    ASSERT_TRUE(window);
    window->show();
    time.settle();
    ChatView& chat = *manager.chatView();
    ASSERT_TRUE(chat.keyOverlay()->isVisible());
    // A question typed while the cover is up, before the key is set up.
    auto* input = chat.composer()->textInput()->textView();
    QTest::keyClicks(input, "Typed before the key");
    time.settle();
    ASSERT_EQ(manager.chatViewModel()->composerViewModel().composerText.get(), "Typed before the key");
    // Under the cover only its button, the version footer and what the user
    // typed are to be read.
    expectBothWays(*window, "noKey", [&] {
        return std::vector{testing_support::claim(*chat.keyOverlay()->button(), window),
                           testing_support::claim(*chat.messageList()->versionFooter(), window),
                           testing_support::claim(*input, window)};
    });
}

TEST_F(EveryWindow, theChatSetUpReadsInBothAppearances) {
    chatSetupWindowManager->open();
    time.settle();
    QWidget* window = chatSetupWindowManager->window;
    ASSERT_TRUE(window);
    showWhole(*window);
    // Every question open in turn is too tall: the first one.
    if (auto* questions = window->findChild<AccordionView*>()) {
        auto items = questions->itemViews();
        ASSERT_FALSE(items.empty());
        QTest::mouseClick(items[0]->titleButton(), Qt::LeftButton);
    }
    time.settle();
    expectBothWays(*window, "chatSetUp");
}

TEST_F(EveryWindow, HomeOnEveryPageAndTheAutocompleteSetUpReadInBothAppearances) {
    home->show();
    time.settle();
    QWidget* window = home->window;
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quillo")) << "window lists name the window by its title";
    showWhole(*window);
    auto* view = window->findChild<HomeView*>();
    ASSERT_TRUE(view);
    auto chat = std::make_shared<ChatGPTSetupViewModel>(false);
    auto completion = std::make_shared<AutocompleteFeatureSetupViewModel>();
    time.settle();
    const std::pair<const char*, Step> pages[] = {
        {"welcome", Step::welcome},
        {"permissions", Step::permissions},
        {"autocompleteSetUp", Step::autocompleteSetup},
        {"complete", Step::onboardingComplete},
        {"tutorial", Step::tutorial},
        {"features", Step::features({Feature::chatgpt({"Chat", "Ask about your code.", "press Super+G", chat, ""}),
                                     Feature::autocomplete({"Autocomplete", "Completions as you type.",
                                                                         "press Tab", "", completion})})},
    };
    for (const auto& [name, step] : pages) {
        view->viewModel()->onboardingStep = step;
        time.settle();
        QApplication::processEvents();
        expectBothWays(*window, std::string("home-") + name);
    }
}

TEST_F(EveryWindow, theCompletionPanelInEveryStateReadsInBothAppearances) {
    AutocompletePanelViewModel model;
    // The panel floats over an editor of the same appearance.
    QWidget editor;
    editor.setAutoFillBackground(true);
    platform::ui::setColorRule(&editor, QPalette::Window,
                               [](bool dark) { return dark ? QColor(31, 31, 36) : QColor(255, 255, 255); });
    editor.resize(550, 600);
    AutocompletePanelView panel(model, &editor);
    panel.resize(550, 600);
    editor.show();
    time.settle();
    const auto state = [&](const char* name, PanelContent expected) {
        time.settle();
        QApplication::processEvents();
        EXPECT_EQ(panel.state().content, expected) << name;
        expectBothWays(editor, std::string("panel-") + name);
    };
    model.activeFileURL = std::optional<std::filesystem::path>(dir.path() / "p" / "main.swift");
    state("authorizationPrompt", PanelContent::authorizationPrompt);
    model.isAutocompleteEnabledForCurrentFile = std::optional<bool>(true);
    state("setUpPrompt", PanelContent::setupPrompt);
    model.haveApiKey = true;
    model.extensionMenuButtonStatus = ExtensionMenuButtonStatus::disabled;
    state("relaunchEditor", PanelContent::relaunchXcodeMessage);
    model.extensionMenuButtonStatus = ExtensionMenuButtonStatus::extensionNotInstalled;
    state("extensionNotEnabled", PanelContent::extensionNotEnabledMessage);
    model.extensionMenuButtonStatus = ExtensionMenuButtonStatus::enabled;
    model.showCompletionDelayedMessage = true;
    state("delayedNotice", PanelContent::delayedNotice);
    model.setErrorText("Error generating autocomplete suggestions.");
    state("errorNotice", PanelContent::errorNotice);
    model.setPrediction(Prediction{"p", "func answer() -> Int {\n    // the answer\n    return 42\n}",
                                   SelectionRange{{9, 0}, {9, 0}}},
                        LanguageName::swift);
    state("prediction", PanelContent::predictionLines);

    // The prediction's own colours follow a live switch too.
    const auto lightLines = model.lines.get();
    switchTo(Appearance::dark);
    const auto darkLines = model.lines.get();
    EXPECT_NE(darkLines, lightLines) << "the prediction keeps the colours of the appearance it came in";
    switchTo(Appearance::light);
    EXPECT_EQ(model.lines.get(), lightLines);
}

}  // namespace
}  // namespace quillo
