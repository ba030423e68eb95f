#include "quillo/onboarding/home_view.hpp"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QScreen>
#include <QTest>
#include <QXmlStreamReader>

#include "quillo/shell/accordion_view.hpp"
#include "quillo/markdown/list_views.hpp"
#include "quillo/onboarding/autocomplete_setup_views.hpp"
#include "quillo/onboarding/chat_setup_views.hpp"
#include "quillo/onboarding/chat_setup_window.hpp"
#include "quillo/onboarding/features_setup_view.hpp"
#include "quillo/onboarding/onboarding_button.hpp"
#include "quillo/onboarding/setup_view_support.hpp"
#include "tests/fakes/chat_provider/fake_chat_provider.hpp"
#include "tests/quillo/onboarding/onboarding_fixture.hpp"
#include "tests/support/widgets/pictures.hpp"
#include "tests/support/widgets/widget_test.hpp"

namespace quillo {
namespace {

using Step = OnboardingViewModel::OnboardingStep;
using platform::ui::Appearance;

class HomePages : public OnboardingFixture {
protected:
    std::shared_ptr<AutocompleteFeatureSetupViewModel> completionModel() {
        auto model = std::make_shared<AutocompleteFeatureSetupViewModel>();
        time.settle();
        return model;
    }
    std::vector<FeaturesSetupFeature> features() {
        return {FeaturesSetupFeature::chatgpt({"Chat", "Ask about your code.", "press Super+G", chat, ""}),
                FeaturesSetupFeature::autocomplete({"Autocomplete", "Completions as you type.", "press Tab", "",
                                                    completion})};
    }
    std::shared_ptr<ChatGPTSetupViewModel> chat = std::make_shared<ChatGPTSetupViewModel>(false);
    std::shared_ptr<AutocompleteFeatureSetupViewModel> completion = completionModel();
};

TEST_F(HomePages, eachPageInBothAppearances) {
    const std::pair<const char*, Step> pages[] = {
        {"welcome", Step::welcome},
        {"permissions", Step::permissions},
        {"autocompleteSetup", Step::autocompleteSetup},
        {"onboardingComplete", Step::onboardingComplete},
        {"tutorial", Step::tutorial},
        {"featuresSetup", Step::features(features())},
    };
    for (auto appearance : {Appearance::light, Appearance::dark}) {
        testing_support::ScopedAppearance scoped(appearance);
        for (const auto& [name, step] : pages) {
            auto model = std::make_shared<OnboardingViewModel>();
            model->onboardingStep = step;
            HomeView home(model);
            home.resize(500, 1000);
            time.settle();
            ASSERT_NE(home.onboardingView()->page(), nullptr) << name;
            testing_support::expectPicture(home, {}, name);
            QImage image = home.grab().toImage();
            QColor corner = image.pixelColor(2, 2);
            EXPECT_EQ(corner, appearance == Appearance::dark ? QColor(41, 41, 41) : QColor(Qt::white)) << name;
        }
    }
}

TEST_F(HomePages, theWelcomeKeyboardLightsSuperTogetherWithG) {
    const QImage keyboard = onboardingImage("vrex_keyboard", {400, 300}).toImage();
    const QColor lit(0xe8, 0xa3, 0x3a);
    // The rows of lit keys, top to bottom.
    std::vector<int> rows;
    for (int y = 0; y < keyboard.height(); ++y) {
        for (int x = 0; x < keyboard.width(); ++x) {
            if (keyboard.pixelColor(x, y) != lit) continue;
            if (rows.empty() || y - rows.back() > 1) rows.push_back(y);
            else rows.back() = y;
            break;
        }
    }
    EXPECT_EQ(rows.size(), 2u) << "G, and Super in the bottom row";

    // And the lit keys are the ones labelled Super and G.
    QFile file(":/quillo/onboarding/vrex_keyboard.svg");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::vector<QRectF> litKeys;
    QStringList litLabels;
    QXmlStreamReader svg(&file);
    while (!svg.atEnd()) {
        if (svg.readNext() != QXmlStreamReader::StartElement) continue;
        const auto at = svg.attributes();
        const bool lit = at.value("fill").compare(QLatin1String("#e8a33a"), Qt::CaseInsensitive) == 0;
        if (svg.name() == QLatin1String("rect") && lit) {
            litKeys.emplace_back(at.value("x").toDouble(), at.value("y").toDouble(), at.value("width").toDouble(),
                                 at.value("height").toDouble());
        } else if (svg.name() == QLatin1String("text")) {
            const QPointF anchor(at.value("x").toDouble(), at.value("y").toDouble());
            const QString text = svg.readElementText();
            for (const auto& key : litKeys) {
                if (key.contains(anchor)) litLabels << text;
            }
        }
    }
    litLabels.sort();
    EXPECT_EQ(litLabels.join(", ").toStdString(), "G, Super");
}

// How many lines a text takes in a widget of that height.
int linesIn(int height, const QFontMetrics& metrics) { return int(std::lround(double(height) / metrics.lineSpacing())); }

TEST_F(HomePages, buttonAndQuestionTitlesTakeAtMostTwoLinesAtThePagesWidth) {
    std::vector<std::unique_ptr<QWidget>> pages;
    for (const Step& step : {Step(Step::permissions), Step(Step::autocompleteSetup), Step::features(features())}) {
        auto model = std::make_shared<OnboardingViewModel>();
        model->onboardingStep = step;
        pages.push_back(std::make_unique<HomeView>(model));
    }
    pages.push_back(std::make_unique<ChatSetupStepView>());
    for (auto& page : pages) {
        page->resize(500, 1000);
        page->show();
    }
    time.settle();
    QApplication::processEvents();
    for (auto& page : pages) {
        // Neither class declares itself to Qt's casts.
        for (auto* widget : page->findChildren<QAbstractButton*>()) {
            auto* button = dynamic_cast<onboarding::PlateButton*>(widget);
            if (!button || !button->isVisible()) continue;
            const int textHeight = button->height() - 2 * button->currentStyle().verticalPadding;
            EXPECT_LE(linesIn(textHeight, button->fontMetrics()), 2) << button->text().toStdString();
        }
        for (auto* label : page->findChildren<QLabel*>()) {
            auto* title = dynamic_cast<AccordionTitle*>(label);
            if (!title) continue;
            EXPECT_LE(linesIn(title->height(), title->fontMetrics()), 2) << title->text().toStdString();
        }
    }
}

TEST_F(HomePages, theTutorialPageOffersTheChatCommandWhereGlobalKeysCannotReachEveryWindow) {
    for (bool byCommand : {false, true}) {
        auto model = std::make_shared<OnboardingViewModel>();
        model->bindsChatKeyByCommand = byCommand;
        model->onboardingStep = Step::tutorial;
        HomeView home(model);
        home.resize(500, 1000);
        time.settle();
        QStringList texts;
        for (auto* label : home.findChildren<QLabel*>()) texts << label->text();
        const QString all = texts.join("\n");
        EXPECT_EQ(all.contains("quillo --toggle-chat"), byCommand) << all.toStdString();
        EXPECT_EQ(all.contains("GNOME: Settings, Keyboard, Custom Shortcuts"), byCommand);
        EXPECT_EQ(all.contains("Super+G"), !byCommand) << all.toStdString();
        if (byCommand) {
            EXPECT_FALSE(testing_support::saveScreenshot(home, "tutorialOnWayland").empty());
        }
        EXPECT_TRUE(model->isSubscribedToHotkey()) << "the command's toggle ends the onboarding as the key does";
    }
}

TEST_F(HomePages, theButtonsOfThePagesCallTheModel) {
    auto model = std::make_shared<OnboardingViewModel>();
    HomeView home(model);
    home.show();
    auto* getStarted = home.findChild<OnboardingButton*>();
    ASSERT_TRUE(getStarted);
    EXPECT_EQ(getStarted->button()->text(), "Get started");
    QTest::mouseClick(getStarted->button(), Qt::LeftButton);
    time.settle();
    EXPECT_EQ(model->onboardingStep.get(), Step::autocompleteSetup);
    EXPECT_TRUE(Preferences::didCompleteWelcomeOnboardingStep());

    // Finish without a hook does nothing; with one, it runs it.
    model->onboardingStep = Step::onboardingComplete;
    EXPECT_TRUE(model->isSubscribedToHotkey()) << "the completion page arms the hot-key wait";
    auto* finish = home.onboardingView()->page()->findChild<OnboardingButton*>();
    ASSERT_TRUE(finish);
    QTest::mouseClick(finish->button(), Qt::LeftButton);
    int finished = 0;
    model->onFinish = [&] { ++finished; };
    QTest::mouseClick(finish->button(), Qt::LeftButton);
    EXPECT_EQ(finished, 1);
    eventPublisher->chatWindowHotkeyUp.send(time.now());
    time.settle();
    EXPECT_EQ(model->onboardingStep.get(), Step::welcome) << "the first release returns to welcome";
}

TEST_F(HomePages, thePermissionPageWatchesTheTrustEachTimeItIsShown) {
    platform::ax::setProcessTrusted(false);
    time.settle();
    auto model = std::make_shared<OnboardingViewModel>();
    HomeView home(model);
    model->completeWelcomeStep();
    time.settle();
    ASSERT_EQ(model->onboardingStep.get(), Step::permissions);
    EXPECT_TRUE(logs.contains("onAXPermissionViewAppear"));
    EXPECT_TRUE(model->isWatchingAXUpdates());
    platform::ax::setProcessTrusted(true);
    time.advance(platform::seconds(0.1));
    EXPECT_EQ(model->onboardingStep.get(), Step::autocompleteSetup);
    EXPECT_TRUE(dynamic_cast<AutocompleteSetupStepView*>(home.onboardingView()->page()));
}

TEST_F(HomePages, theOnboardingButtonDrawsItsPlateByAppearance) {
    for (auto appearance : {Appearance::light, Appearance::dark}) {
        testing_support::ScopedAppearance scoped(appearance);
        int pressed = 0;
        OnboardingButton button("**Get** started", false, [&] { ++pressed; });
        button.resize(button.sizeHint());
        button.show();
        EXPECT_EQ(button.button()->text(), "**Get** started");
        EXPECT_EQ(button.button()->y(), 17);
        EXPECT_EQ(button.height() - button.button()->geometry().bottom() - 1, 10);
        auto style = button.button()->currentStyle();
        EXPECT_EQ(style.fill, QColor(61, 61, 61));
        EXPECT_EQ(style.rimWidth, appearance == Appearance::dark ? 1 : 0);
        QTest::mouseClick(button.button(), Qt::LeftButton);
        QTest::mouseClick(&button, Qt::LeftButton, {}, QPoint(button.width() / 2, 3));  // the spacing takes no click
        EXPECT_EQ(pressed, 1);
        OnboardingButton disabled("Finish", true, [&] { ++pressed; });
        QTest::mouseClick(disabled.button(), Qt::LeftButton);
        EXPECT_EQ(pressed, 1);
    }
}

TEST_F(HomePages, theCompletionSetUpFollowsItsModel) {
    AutocompleteFeatureSetupView view(completion, [] {});
    view.resize(300, 600);
    auto* field = view.tokenField();
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    EXPECT_EQ(field->placeholderText().size(), 56);
    EXPECT_TRUE(field->isEnabled());
    EXPECT_FALSE(view.markCompleteButton()->isEnabled());
    EXPECT_TRUE(view.step(3)->findChildren<QAbstractButton*>().isEmpty())
        << "the editor loads the extension: there is nothing to press";
    completion->isTesting = true;
    completion->errorText = "There was a problem exchanging the Auth token for an API key: <b>refused</b>";
    time.settle();
    EXPECT_FALSE(field->isEnabled());
    EXPECT_FALSE(view.spinner()->isHidden());
    EXPECT_EQ(view.errorLabel()->textFormat(), Qt::PlainText);
    completion->isTesting = false;
    completion->haveApiKey = true;
    time.settle();
    EXPECT_FALSE(field->isEnabled());
    EXPECT_FALSE(view.keyMark()->isHidden());
    EXPECT_EQ(onboarding::opacityOf(view.step(1)), 0.2);
    EXPECT_EQ(onboarding::opacityOf(view.step(2)), 0.2);
    EXPECT_EQ(onboarding::opacityOf(view.step(3)), 1.0);
    EXPECT_TRUE(view.markCompleteButton()->isEnabled());
}

TEST_F(HomePages, theCompletionSetUpExplainsKateOnlyWhereItIsInstalled) {
    AutocompleteFeatureSetupView view(completion, [] {});
    view.resize(300, 900);
    view.show();
    completion->isKateInstalled = false;
    time.settle();
    EXPECT_FALSE(view.step(5)->isVisible());

    completion->isKateInstalled = true;
    completion->kateReadsQuilloTool = false;
    time.settle();
    EXPECT_TRUE(view.step(5)->isVisible());
    EXPECT_TRUE(view.kateConsentButton()->isVisible());
    EXPECT_TRUE(view.kateToolText()->text().contains("none is lost")) << view.kateToolText()->text().toStdString();
    // The title setting under the name the installed Kate gives it.
    QStringList texts;
    for (const auto* label : view.step(5)->findChildren<QLabel*>()) texts << label->text();
    EXPECT_TRUE(texts.join("\n").contains("turn on Settings \u203a Show Path in Titlebar")) << texts.join("\n").toStdString();

    // Once Kate reads the folder, the page says it shows the tool after a restart.
    completion->kateReadsQuilloTool = true;
    time.settle();
    EXPECT_FALSE(view.kateConsentButton()->isVisible());
    EXPECT_TRUE(view.kateToolText()->text().contains("once it restarts")) << view.kateToolText()->text().toStdString();
}

TEST_F(HomePages, theChatSetUpTestsAKeyOnlyAfterBillingAndShowsSuccess) {
    ChatSetupStepView page;
    page.resize(500, 1000);
    auto* view = page.setupView();
    EXPECT_EQ(onboarding::opacityOf(view->step(1)), 1.0);
    EXPECT_EQ(onboarding::opacityOf(view->step(2)), 0.2);
    EXPECT_FALSE(view->keyField()->isEnabled());
    EXPECT_EQ(view->keyField()->placeholderText(), "sk-" + QString(48, '*'));
    EXPECT_EQ(view->keyField()->echoMode(), QLineEdit::Password);
    QTest::mouseClick(view->markCompleteButton(), Qt::LeftButton);
    time.settle();
    EXPECT_EQ(onboarding::opacityOf(view->step(1)), 0.2);
    EXPECT_EQ(onboarding::opacityOf(view->step(2)), 1.0);
    EXPECT_TRUE(view->keyField()->isEnabled());

    view->viewModel()->errorText = "Incorrect API key provided";
    time.settle();
    EXPECT_FALSE(view->errorLabel()->isHidden());
    EXPECT_TRUE(view->notice()->isHidden());
    view->viewModel()->isTesting = true;
    time.settle();
    EXPECT_TRUE(view->errorLabel()->isHidden()) << "only the spinner while testing";
    EXPECT_FALSE(view->spinner()->isHidden());
    view->viewModel()->isTesting = false;
    view->viewModel()->errorText = "";
    time.settle();
    EXPECT_FALSE(view->notice()->isHidden());

    view->viewModel()->keySaved.send();
    time.settle();
    EXPECT_TRUE(page.success());
    EXPECT_FALSE(page.successMessage()->isHidden());
    EXPECT_EQ(onboarding::opacityOf(view), 0.2);

    auto items = page.questions()->itemViews();
    ASSERT_EQ(items.size(), 5u);
    QTest::mouseClick(items[1]->titleButton(), Qt::LeftButton);
    EXPECT_TRUE(items[1]->isExpanded());
    EXPECT_FALSE(items[0]->isExpanded());
    for (auto appearance : {Appearance::light, Appearance::dark}) {
        testing_support::ScopedAppearance scoped(appearance);
        testing_support::expectPicture(page);
    }
}

// An address pasted by mistake (a key, a whole page) comes back in the error
// that names it, and a server's message may hold a long unbroken word: the
// error stays within its card, and its last words show.
TEST_F(HomePages, aLongErrorStaysInsideItsCardAndShowsItsEnd) {
    const std::string ending = "\" is not a web address. Enter one like https://example.com or http://localhost:8080.";
    const std::string message = "\"sk-" + std::string(100 * 1024, 'k') + ending;
    ChatSetupStepView chatPage;
    chatPage.resize(500, 1000);
    AutocompleteFeatureSetupView completionView(completion, [] {});
    completionView.resize(300, 1000);
    struct Case {
        const char* screen;
        QWidget* top;
        onboarding::TextLabel* label;
    };
    const Case cases[] = {
        {"chat set-up", &chatPage, chatPage.setupView()->errorLabel()},
        {"completion set-up", &completionView, completionView.errorLabel()},
    };
    chatPage.setupView()->viewModel()->errorText = message;
    completion->errorText = AutocompleteFeatureSetupViewModel::errorPrefix + message;
    time.settle();
    for (const auto& c : cases) {
        c.top->show();
        // The label fits its text to the width its layout gave it: one more
        // layout for the height of what it then holds.
        for (int turn = 0; turn < 3; ++turn) QApplication::processEvents();
        auto* label = c.label;
        ASSERT_FALSE(label->isHidden()) << c.screen;
        const QRect inTop(label->mapTo(c.top, QPoint(0, 0)), label->size());
        const QWidget* card = label->parentWidget();
        const QRect cardInTop(card->mapTo(c.top, QPoint(0, 0)), card->size());
        EXPECT_TRUE(cardInTop.contains(inTop)) << c.screen << ": the error at " << inTop.x() << "," << inTop.y() << " "
                                               << inTop.width() << "x" << inTop.height() << " leaves its box "
                                               << cardInTop.width() << " wide";
        EXPECT_LE(label->heightForWidth(label->width()), label->height()) << c.screen << ": its last lines are cut";
        EXPECT_TRUE(label->text().endsWith(QString::fromStdString(ending))) << c.screen;
        EXPECT_LT(label->text().size(), 2000) << c.screen << ": a label lays out only what shows";
        c.top->hide();
    }
    testing_support::expectPicture(chatPage);
}

// A server's message holding bidi controls shows them, in both set-ups,
// instead of reading backwards.
TEST_F(HomePages, aServersMessageShowsItsBidiControls) {
    ChatSetupStepView chatPage;
    chatPage.resize(500, 1000);
    AutocompleteFeatureSetupView completionView(completion, [] {});
    completionView.resize(300, 1000);
    const std::string message = "Key refused: renew it at https://\u202Emoc.elpmaxe";
    chatPage.setupView()->viewModel()->errorText = message;
    completion->errorText = AutocompleteFeatureSetupViewModel::errorPrefix + message;
    time.settle();
    const std::pair<QWidget*, onboarding::ErrorLabel*> screens[] = {
        {&chatPage, chatPage.setupView()->errorLabel()}, {&completionView, completionView.errorLabel()}};
    for (const auto& [top, label] : screens) {
        top->show();
        for (int turn = 0; turn < 3; ++turn) QApplication::processEvents();
        EXPECT_TRUE(label->text().endsWith("Key refused: renew it at https://<U+202E>moc.elpmaxe"))
            << label->text().toStdString();
        top->hide();
    }
}

TEST_F(HomePages, theChatSetUpTakesAServerOfTheUsersOwnAndListsItsModels) {
    fakes::FakeChatProvider provider;
    provider.enqueue(fakes::ChatReply::error(200, R"({"data":[{"id":"qwen2.5-coder"},{"id":"llava"}]})"));
    provider.enqueue(fakes::ChatReply::error(200, R"({"choices":[{"message":{"role":"assistant","content":"ok"}}]})"));
    ChatSetupStepView page;
    page.resize(500, 1000);
    auto* view = page.setupView();
    EXPECT_EQ(view->addressField()->text().toStdString(), ChatProvider::kDefaultBaseURL);
    EXPECT_EQ(view->modelField()->currentText().toStdString(), ChatProvider::kDefaultModel);
    EXPECT_EQ(view->visionModelField()->currentText().toStdString(), ChatProvider::kDefaultModel);

    view->addressField()->clear();
    QTest::keyClicks(view->addressField(), QString::fromStdString(provider.baseURL()));
    time.settle();
    EXPECT_TRUE(view->keyField()->isEnabled()) << "no credits to buy for a server of one's own";
    EXPECT_EQ(onboarding::opacityOf(view->step(2)), 1.0);
    time.advance(platform::seconds(0.5));
    ASSERT_TRUE(time.runUntil([&] { return page.success(); }));
    time.settle();
    ASSERT_EQ(view->modelField()->count(), 2);
    EXPECT_EQ(view->modelField()->itemText(0), "qwen2.5-coder");
    EXPECT_EQ(view->visionModelField()->itemText(1), "llava");
    EXPECT_EQ(view->modelField()->currentText(), "qwen2.5-coder") << "the server's first, never the cloud's model";
    EXPECT_EQ(view->visionModelField()->currentText(), "qwen2.5-coder") << "the image model follows";
    ASSERT_EQ(provider.requests().size(), 2u) << "one list, one test: not one per key typed";
    EXPECT_EQ(provider.requests()[1].json()["model"], "qwen2.5-coder");
    EXPECT_EQ(ChatProvider::current().baseURL, provider.baseURL());
}

// "Success" belongs to the address and key it was found for: an edit of
// either takes it away, and a server that then refuses the key says so.
TEST_F(HomePages, anEditTakesAnEarlierSuccessAwayAndARefusedKeyShowsItsRefusal) {
    fakes::FakeChatProvider working;
    working.setDefault(fakes::ChatReply::error(
        200, R"({"data":[{"id":"m"}],"choices":[{"message":{"role":"assistant","content":"ok"}}]})"));
    fakes::FakeChatProvider refusing;
    refusing.setDefault(fakes::ChatReply::error(401, R"({"error":{"message":"Invalid API Key"}})"));
    ChatSetupStepView page;
    page.resize(500, 1000);
    auto* view = page.setupView();
    view->addressField()->clear();
    QTest::keyClicks(view->addressField(), QString::fromStdString(working.baseURL()));
    time.advance(platform::seconds(0.5));
    ASSERT_TRUE(time.runUntil([&] { return page.success(); }));
    time.settle();
    ASSERT_FALSE(page.successMessage()->isHidden());

    view->addressField()->selectAll();
    QTest::keyClicks(view->addressField(), QString::fromStdString(refusing.baseURL()));
    time.settle();
    EXPECT_FALSE(page.success());
    EXPECT_TRUE(page.successMessage()->isHidden());
    EXPECT_EQ(onboarding::opacityOf(view), 1.0);
    time.advance(platform::seconds(0.5));
    EXPECT_TRUE(time.runUntil([&] { return !view->viewModel()->errorText.get().empty(); }));
    time.settle();
    EXPECT_FALSE(view->errorLabel()->isHidden());
    EXPECT_EQ(view->errorLabel()->message(), "Invalid API Key");
    EXPECT_TRUE(page.successMessage()->isHidden());
    testing_support::expectPicture(page);
}

// A masked field shows no text and its placeholder goes once one is typed:
// screen readers read the field's name.
TEST_F(HomePages, theSecretFieldsAreNamedForScreenReaders) {
    ChatSetupStepView chatPage;
    AutocompleteFeatureSetupView completionView(completion, [] {});
    const std::pair<QLineEdit*, QString> fields[] = {{chatPage.setupView()->keyField(), "API key"},
                                                     {completionView.tokenField(), "Authentication token"}};
    for (const auto& [field, name] : fields) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
        ASSERT_TRUE(accessible);
        EXPECT_EQ(accessible->text(QAccessible::Name), name);
    }
}

// A set-up model that records on which thread it ended.
template <class Model>
class Watched : public Model {
public:
    enum Ended { no, onMain, elsewhere };
    using Model::Model;
    ~Watched() override { ended = platform::MainQueue::isMainThread() ? onMain : elsewhere; }
    static inline std::atomic<Ended> ended{no};
};

TEST_F(HomePages, aScreenClosedDuringAKeyTestLetsItsModelEndOnTheMainThread) {
    // The chat screen goes while its test request waits for the server.
    fakes::FakeChatProvider provider;
    auto reply = fakes::ChatReply::error(401, R"({"error":{"message":"refused","type":"t","code":"c"}})");
    reply.holdBeforeReply = true;
    provider.enqueue(reply);
    using WatchedChat = Watched<ChatGPTSetupViewModel>;
    auto* chatScreen = new ChatSetupView(std::make_shared<WatchedChat>(false, provider.baseURL()), [] {});
    QTest::keyClicks(chatScreen->keyField(), "key");
    // Its wait over, the test then blocks on the server, which settling
    // would wait for.
    time.settle();
    time.clock().setNow(time.now() + platform::seconds(0.5));
    ASSERT_TRUE(time.runUntil([&] { return provider.requests().size() == 1; }));
    delete chatScreen;
    provider.release();
    ASSERT_TRUE(time.runUntil([] { return WatchedChat::ended != WatchedChat::no; }));
    EXPECT_EQ(WatchedChat::ended, WatchedChat::onMain);

    // The completion screen goes while its submission waits for quiet.
    using WatchedCompletion = Watched<AutocompleteFeatureSetupViewModel>;
    auto* completionScreen = new AutocompleteFeatureSetupView(std::make_shared<WatchedCompletion>(), [] {});
    time.settle();
    // An emptied field: the submission ends at once, with nothing sent.
    QTest::keyClicks(completionScreen->tokenField(), "t");
    QTest::keyClick(completionScreen->tokenField(), Qt::Key_Backspace);
    delete completionScreen;
    time.advance(platform::seconds(0.1));
    ASSERT_TRUE(time.runUntil([] { return WatchedCompletion::ended != WatchedCompletion::no; }));
    EXPECT_EQ(WatchedCompletion::ended, WatchedCompletion::onMain);
}

TEST_F(HomePages, theSetUpWindowIsReusedWhileOpenAndRebuiltAfterClosing) {
    ChatSetupWindow manager;
    manager.open();
    QPointer<QWidget> first = manager.window;
    ASSERT_TRUE(first);
    // 500 x 1000, or as high as the screen allows, frame included, once
    // the window has its frame.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(first));
    EXPECT_EQ(first->width(), 500);
    EXPECT_EQ(first->frameGeometry().height(),
              std::min(1000 + first->frameGeometry().height() - first->height(),
                       first->screen()->availableGeometry().height()));
    manager.open();
    EXPECT_EQ(manager.window, first);
    first->close();
    EXPECT_FALSE(manager.window);
    manager.open();
    EXPECT_TRUE(manager.window);
    EXPECT_NE(manager.window.data(), first.data());
}

TEST_F(HomePages, theFeaturesListExpandsOneRowAtATimeAndMovesOnWhenASetUpEnds) {
    auto model = std::make_shared<OnboardingViewModel>();
    OnboardingFeaturesSetupView list(model, features());
    EXPECT_EQ(list.expandedFeature(), "Chat");
    ASSERT_EQ(list.rows().size(), 2u);
    list.resize(500, 1000);
    list.show();
    QApplication::processEvents();
    const QLabel* description = list.rows()[1]->descriptionLabel();
    EXPECT_EQ(linesIn(description->height(), description->fontMetrics()), 1) << "a short description wraps";
    EXPECT_TRUE(list.rows()[0]->expanded());
    EXPECT_TRUE(dynamic_cast<ChatSetupView*>(list.rows()[0]->expandedContent()));

    list.enterRow("Autocomplete");
    EXPECT_EQ(list.hoveredFeature(), "Autocomplete");
    list.clickRow("Autocomplete");
    EXPECT_EQ(list.expandedFeature(), "Autocomplete");
    EXPECT_FALSE(list.rows()[0]->expanded());
    auto* screen = dynamic_cast<AutocompleteFeatureSetupView*>(list.rows()[1]->expandedContent());
    ASSERT_TRUE(screen);
    completion->haveApiKey = true;
    time.settle();
    QTest::mouseClick(screen->markCompleteButton(), Qt::LeftButton);
    time.settle();
    EXPECT_TRUE(completion->completed.get());
    EXPECT_EQ(list.expandedFeature(), "Chat") << "the next feature not yet done";
    EXPECT_EQ(list.hoveredFeature(), "Autocomplete") << "kept until the pointer leaves";
    EXPECT_FALSE(list.rows()[1]->howtoLabel()->isHidden());
    list.leaveRow("Autocomplete");
    list.enterRow("Autocomplete");
    EXPECT_EQ(list.hoveredFeature(), "") << "a finished row does not light up";
    list.clickRow("Autocomplete");
    EXPECT_EQ(list.expandedFeature(), "Chat");
}

TEST_F(HomePages, thePointerOverTheRowsKeepsWhatIsTypedAndMarkedInTheExpandedSetUp) {
    auto model = std::make_shared<OnboardingViewModel>();
    OnboardingFeaturesSetupView list(model, features());
    QPointer<ChatSetupView> screen = dynamic_cast<ChatSetupView*>(list.rows()[0]->expandedContent());
    ASSERT_TRUE(screen);
    QTest::mouseClick(screen->markCompleteButton(), Qt::LeftButton);
    time.settle();
    ASSERT_TRUE(screen->didSetupBilling());
    screen->keyField()->setText("sk-typed");
    for (const char* id : {"Autocomplete", "Chat"}) {
        list.enterRow(id);
        list.leaveRow(id);
    }
    list.enterRow("Autocomplete");
    EXPECT_EQ(list.hoveredFeature(), "Autocomplete");
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(screen) << "the expanded set-up is the same one";
    EXPECT_EQ(screen->keyField()->text(), "sk-typed");
    EXPECT_TRUE(screen->didSetupBilling());
}

TEST(FeatureListRules, clicksAndCompletionsChooseTheExpandedRow) {
    platform::ManualTime time;
    auto model = [](bool done) { return std::make_shared<ChatGPTSetupViewModel>(done); };
    auto feature = [](std::string title, std::shared_ptr<ChatGPTSetupViewModel> m) {
        return FeaturesSetupFeature::chatgpt({std::move(title), "", "", std::move(m), ""});
    };
    auto a = model(false), b = model(true), c = model(false);
    std::vector<FeaturesSetupFeature> features{feature("A", a), feature("B", b), feature("C", c)};
    using namespace FeatureListRules;
    EXPECT_EQ(initiallyExpanded(features), "A");
    EXPECT_EQ(initiallyExpanded({}), "");
    EXPECT_EQ(afterClick(features, "A", "C"), "C");
    EXPECT_EQ(afterClick(features, "A", "B"), "A") << "a finished feature cannot be expanded";
    EXPECT_EQ(afterCompletion(features, "C"), "A") << "an earlier feature not yet done comes first";
    EXPECT_EQ(afterCompletion(features, "A"), "C") << "the completed one is skipped even before its flag is set";
    a->completed = true;
    EXPECT_EQ(afterCompletion(features, "C"), "") << "all done: every row collapses";
    c->completed = true;
    EXPECT_EQ(initiallyExpanded(features), "");
}

}  // namespace
}  // namespace quillo
