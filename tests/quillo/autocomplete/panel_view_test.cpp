// The panel view under Qt's offscreen platform: what each state draws, the
// numbered lines, the consent buttons and their failure, the measured size,
// and screenshots in both appearances.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <cmath>

#include "platform/core/logger.hpp"
#include "platform/core/manual_time.hpp"
#include "platform/hotkeys/fake_backend.hpp"
#include "platform/ui/color_scheme_detector.hpp"
#include "quillo/autocomplete/autocomplete_auth_checker.hpp"
#include "quillo/autocomplete/autocomplete_panel_view.hpp"
#include "quillo/chat_store/app_database.hpp"
#include "quillo/markdown/code_highlighter.hpp"
#include "quillo/shell/dependency_injector.hpp"
#include "quillo/shell/hotkey_manager.hpp"
#include "quillo/xcode/running_xcode_app.hpp"
#include "tests/support/scratch.hpp"
#include "tests/support/widgets/pictures.hpp"
#include "tests/support/widgets/widget_test.hpp"

namespace quillo {
namespace {

using platform::ui::Appearance;

class PanelViewTest : public ::testing::Test {
protected:
    PanelViewTest() {
        AppDatabase::reopenShared();
        DependencyInjector::registerService(std::make_shared<EventPublisher>());
        DependencyInjector::registerService(HotkeyManager::create());
        DependencyInjector::registerService(std::make_shared<platform::ui::ColorSchemeDetector>());
        DependencyInjector::registerService(std::make_shared<CodeHighlighter>());
        DependencyInjector::registerService(std::make_shared<RunningXcodeApp>());
        model = std::make_unique<AutocompletePanelViewModel>();
    }
    ~PanelViewTest() override {
        AutocompleteAuthChecker::setDirectoryLister(nullptr);
        view.reset();
        backdrop.reset();
        model.reset();
        time.settle();
    }
    // The panel over an editor-coloured backdrop, as it floats over Xcode.
    void makeView() {
        view.reset();
        // As the detector window keeps it in the application.
        DependencyInjector::resolve<platform::ui::ColorSchemeDetector>().darkMode = platform::ui::isDarkAppearance();
        backdrop = std::make_unique<QWidget>();
        backdrop->setAutoFillBackground(true);
        QPalette palette = backdrop->palette();
        palette.setColor(QPalette::Window, platform::ui::isDarkAppearance() ? QColor(31, 31, 36) : QColor(255, 255, 255));
        backdrop->setPalette(palette);
        backdrop->resize(550, 600);
        view = std::make_unique<AutocompletePanelView>(*model, backdrop.get());
        view->resize(550, 600);
        backdrop->show();
        time.settle();
    }
    // Ready for predictions: a file, its project allowed, the key stored.
    void ready() {
        model->activeFileURL = std::optional<std::filesystem::path>(dir / "p" / "main.swift");
        model->isAutocompleteEnabledForCurrentFile = std::optional<bool>(true);
        model->haveApiKey = true;
        model->extensionMenuButtonStatus = ExtensionMenuButtonStatus::enabled;
    }
    void showPrediction(const std::string& text, int64_t line) {
        model->setPrediction(Prediction{"p", text, SelectionRange{{line, 0}, {line, 0}}}, LanguageName::swift);
        time.settle();
    }
    std::vector<std::string> labelTexts(QWidget* in) {
        std::vector<std::string> out;
        for (auto* label : in->findChildren<QLabel*>()) out.push_back(label->text().toStdString());
        return out;
    }

    testing_support::TempDir dir;
    testing_support::ScopedEnv data{"XDG_DATA_HOME", (dir / "data").string()};
    platform::ManualTime time;
    platform::PrintCapture prints;
    std::shared_ptr<platform::hotkeys::FakeKeyBackend> keys = platform::hotkeys::FakeKeyBackend::install();
    std::unique_ptr<AutocompletePanelViewModel> model;
    std::unique_ptr<QWidget> backdrop;
    std::unique_ptr<AutocompletePanelView> view;
};

TEST_F(PanelViewTest, LinesAreNumberedFromTheStartLineUnderABoxThatReportsItsSize) {
    ready();
    makeView();
    EXPECT_FALSE(view->box());
    EXPECT_TRUE(view->badge());
    showPrediction("  let a = 1\n\n  let c = 3", 41);
    ASSERT_EQ(view->state().content, PanelContent::predictionLines);
    auto* rows = view->box()->findChild<QWidget*>("predictionRows");
    ASSERT_TRUE(rows);
    auto texts = labelTexts(rows);
    EXPECT_EQ(texts, (std::vector<std::string>{"42", "43", "44"}));
    auto* hint = view->box()->findChild<QLabel*>("tabHint");
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->text().toStdString(), "Press <b>Tab</b> to Accept");

    auto size = model->contentSize.get();
    EXPECT_GT(size.height, 0);
    EXPECT_GT(size.width, 0);
    EXPECT_LE(size.width, AutocompletePanelView::maxWidth);
    EXPECT_TRUE(prints.contains("AutocompletePanelView b"));
    bool reported = false;
    for (const auto& line : prints.lines()) reported |= line.rfind("AutocompletePanelView newContentSize=(", 0) == 0;
    EXPECT_TRUE(reported);

    model->forceHide = true;
    time.settle();
    EXPECT_FALSE(view->box());
    EXPECT_FALSE(view->badge());
    EXPECT_EQ(model->contentSize.get(), ContentSize{});
}

TEST_F(PanelViewTest, AChangeThatShowsNothingNewKeepsTheWidgetsAndAnyOtherMakesThemAgain) {
    ready();
    makeView();
    showPrediction("let a = 1", 0);
    QPointer<QWidget> rows = view->box()->findChild<QWidget*>("predictionRows");
    ASSERT_TRUE(rows);
    model->haveApiKey = true;
    time.settle();
    EXPECT_EQ(view->box()->findChild<QWidget*>("predictionRows"), rows.data());

    model->startLine = 5;
    time.settle();
    EXPECT_FALSE(rows);
    EXPECT_EQ(labelTexts(view->box()->findChild<QWidget*>("predictionRows")), (std::vector<std::string>{"6"}));
}

TEST_F(PanelViewTest, AFailedSaveShowsItsErrorVerbatimInRedUnderTheButtonsAndKeepsIt) {
    model->haveApiKey = true;
    makeView();
    EXPECT_FALSE(view->box()) << "no file, no prompt";
    EXPECT_TRUE(prints.contains("AutocompletePanelView m"));

    model->activeFileURL = std::optional<std::filesystem::path>(dir / "p" / "main.swift");
    time.settle();
    ASSERT_EQ(view->state().content, PanelContent::authorizationPrompt);
    const std::string error = "**Not** a \"folder\": Enable";
    AutocompleteAuthChecker::setDirectoryLister(
        [&](const std::filesystem::path&) -> std::vector<std::string> { throw platform::Error("D", 1, error); });
    view->box()->findChild<QPushButton*>("enableButton")->click();
    ASSERT_TRUE(time.runUntil([&] { return view->permissionErrorText().has_value(); }));
    auto* shown = view->box()->findChild<QLabel*>("permissionError");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->text().toStdString(), error);
    EXPECT_EQ(shown->textFormat(), Qt::PlainText);
    EXPECT_EQ(shown->palette().color(QPalette::WindowText), QColor(Qt::red));
    EXPECT_EQ(model->isAutocompleteEnabledForCurrentFile.get(), std::nullopt);

    // A later successful save does not take the text away.
    AutocompleteAuthChecker::setDirectoryLister(nullptr);
    std::filesystem::create_directories(dir / "p" / "P.xcodeproj");
    view->box()->findChild<QPushButton*>("disableButton")->click();
    ASSERT_TRUE(time.runUntil([&] { return model->isAutocompleteEnabledForCurrentFile.get().has_value(); }));
    EXPECT_EQ(model->isAutocompleteEnabledForCurrentFile.get(), false);
    EXPECT_EQ(view->permissionErrorText(), error);
    EXPECT_EQ(AutocompleteAuthChecker::isAutocompleteEnabled((dir / "p" / "other.swift").string()), false);
}

TEST_F(PanelViewTest, EveryStateDrawsInBothAppearances) {
    for (auto appearance : {Appearance::light, Appearance::dark}) {
        testing_support::ScopedAppearance scoped(appearance);
        model = std::make_unique<AutocompletePanelViewModel>();
        makeView();
        auto shot = [&](const char* label, PanelContent expected) {
            time.settle();
            EXPECT_EQ(view->state().content, expected) << label;
            testing_support::expectPicture(*backdrop, {}, label);
        };
        model->activeFileURL = std::optional<std::filesystem::path>(dir / "p" / "main.swift");
        shot("authorizationPrompt", PanelContent::authorizationPrompt);
        model->isAutocompleteEnabledForCurrentFile = std::optional<bool>(true);
        shot("setupPrompt", PanelContent::setupPrompt);
        model->haveApiKey = true;
        model->extensionMenuButtonStatus = ExtensionMenuButtonStatus::disabled;
        shot("relaunchXcode", PanelContent::relaunchXcodeMessage);
        model->extensionMenuButtonStatus = ExtensionMenuButtonStatus::extensionNotInstalled;
        shot("extensionNotEnabled", PanelContent::extensionNotEnabledMessage);
        model->extensionMenuButtonStatus = ExtensionMenuButtonStatus::enabled;
        model->showCompletionDelayedMessage = true;
        shot("delayedNotice", PanelContent::delayedNotice);
        model->setErrorText("Error generating autocomplete suggestions.");
        shot("errorNotice", PanelContent::errorNotice);
        showPrediction("func answer() -> Int {\n    // the answer\n    return 42\n}", 9);
        shot("prediction", PanelContent::predictionLines);
        EXPECT_GT(model->lines.get()[0].runs().size(), 1u) << "highlighted";
        view.reset();
    }
}

// Rows wrap inside the box's width; the box grows with them up to its cap,
// then scrolls.
TEST_F(PanelViewTest, LongLinesWrapAndTheBoxGrowsToItsCapThenScrolls) {
    ready();
    makeView();
    const std::string longLine = "let sentence = \"" + std::string(240, 'w') + "\"";
    for (int count : {3, 60}) {
        SCOPED_TRACE(count);
        std::string text = "let a = 1\n" + longLine;
        for (int i = 2; i < count; ++i) text += "\n" + longLine;
        showPrediction(text, 0);
        testing_support::spinEventsUntil([] { return false; }, std::chrono::milliseconds(100));
        auto* rows = view->box()->findChild<QWidget*>("predictionRows");
        auto* area = view->box()->findChild<QScrollArea*>();
        ASSERT_TRUE(rows && area);
        EXPECT_LE(view->box()->width(), AutocompletePanelView::maxWidth);
        EXPECT_GT(rows->height(), 4 * QFontMetrics(rows->font()).height()) << "the long line wraps";
        if (count == 3) {
            EXPECT_LE(rows->height(), area->viewport()->height()) << "every wrapped row shows whole";
            EXPECT_EQ(area->verticalScrollBar()->maximum(), 0);
        } else {
            EXPECT_EQ(area->height(), AutocompletePanelView::maxHeight - 60);
            EXPECT_GT(area->verticalScrollBar()->maximum(), 0) << "beyond the cap it scrolls";
        }
        testing_support::saveScreenshot(*backdrop, count == 3 ? "wrapped" : "capped");
    }
}

// A huge prediction makes rows only for what the box shows, and more as it
// scrolls towards the end.
TEST_F(PanelViewTest, AHugePredictionMakesRowsOnlyForWhatTheBoxCanShow) {
    ready();
    makeView();
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "let value" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    showPrediction(text, 0);
    QWidget* rows = nullptr;
    QScrollArea* area = nullptr;
    ASSERT_TRUE(testing_support::spinEventsUntil([&] {
        rows = view->box()->findChild<QWidget*>("predictionRows");
        area = view->box()->findChild<QScrollArea*>();
        return rows && area && area->viewport()->height() > 0;
    }));
    // Each row has its number label; the code is drawn beside it.
    auto madeRows = [&] { return int(rows->findChildren<QLabel*>().size()); };
    const int made = madeRows();
    ASSERT_GT(made, 0);
    const double rowHeight = double(rows->height()) / made;
    const int shown = int(std::ceil(area->viewport()->height() / rowHeight));
    EXPECT_GE(made, shown) << "the box is filled";
    EXPECT_LE(made, 2 * shown) << "rows beyond what the box shows and the next screen";
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    ASSERT_TRUE(testing_support::spinEventsUntil([&] { return madeRows() > made; })) << "scrolling makes the next rows";
    EXPECT_LE(madeRows(), made + 2 * shown) << "a scroll makes about a screen more, not the rest";
    EXPECT_EQ(model->lines.get().size(), 5001u);
}

// The logo reads on the dark box; a notice takes the box's width before it
// wraps.
TEST_F(PanelViewTest, TheLogoShowsOnTheDarkBoxAndNoticesUseTheBoxsWidth) {
    testing_support::ScopedAppearance dark(Appearance::dark);
    model = std::make_unique<AutocompletePanelViewModel>();
    model->activeFileURL = std::optional<std::filesystem::path>(dir / "p" / "main.swift");
    model->isAutocompleteEnabledForCurrentFile = std::optional<bool>(true);
    makeView();
    ASSERT_EQ(view->state().content, PanelContent::setupPrompt);
    auto* logo = view->box()->findChild<QWidget*>("logo");
    ASSERT_TRUE(logo);
    QImage picture = logo->grab().toImage();
    int light = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) light += QColor(picture.pixel(x, y)).lightness() > 200;
    }
    EXPECT_GT(light, 20) << "the logo is drawn in the text colour";

    model->haveApiKey = true;
    model->extensionMenuButtonStatus = ExtensionMenuButtonStatus::enabled;
    model->setErrorText("The language server could not be reached; check the network and try once more later.");
    time.settle();
    ASSERT_EQ(view->state().content, PanelContent::errorNotice);
    testing_support::spinEventsUntil([] { return false; }, std::chrono::milliseconds(100));
    auto* notice = view->box()->findChild<QLabel*>("notice");
    ASSERT_TRUE(notice);
    EXPECT_GT(notice->width(), 330);
    EXPECT_LE(view->box()->width(), AutocompletePanelView::maxWidth);
    testing_support::saveScreenshot(*backdrop, "notice");
}

TEST_F(PanelViewTest, ItemViewsAnywhereShowWhatLiesBehindThem) {
    makeView();
    QListWidget list;
    list.addItem("row");
    list.show();
    time.settle();
    EXPECT_EQ(list.palette().color(QPalette::Base).alpha(), 0);
    EXPECT_FALSE(list.viewport()->autoFillBackground());
}

// A long prediction shows at once, its head coloured and its tail plain,
// and the whole gets its colours from the worker; a newer prediction is not
// replaced by an older one's colours.
TEST_F(PanelViewTest, AHugePredictionGetsTheColoursOfItsWholeFromTheWorker) {
    ready();
    makeView();
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "let value" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    auto runsOfLine = [&](size_t line) {
        return model->lines.read([&](const auto& lines) { return lines.size() > line ? lines[line].runs().size() : 0; });
    };
    model->setPrediction(Prediction{"p", text, SelectionRange{{0, 0}, {0, 0}}}, LanguageName::swift);
    EXPECT_GT(runsOfLine(0), 1u) << "the head is coloured at once";
    EXPECT_EQ(runsOfLine(4999), 1u) << "the tail is plain at first";
    ASSERT_TRUE(time.runUntil([&] { return runsOfLine(4999) > 1; }));
    EXPECT_EQ(model->lines.get().size(), 5001u);

    model->setPrediction(Prediction{"p", text + "let more = 1\n", SelectionRange{{0, 0}, {0, 0}}}, LanguageName::swift);
    model->setPrediction(Prediction{"p", "let short = 2", SelectionRange{{0, 0}, {0, 0}}}, LanguageName::swift);
    time.settle();
    EXPECT_EQ(model->lines.get().size(), 1u);
}

// What changes while the worker colours a long prediction stays: its
// colours never replace a recolour's, a clear or a newer prediction.
TEST_F(PanelViewTest, ALongPredictionsLateColoursNeverReplaceWhatIsShownNow) {
    ready();
    makeView();
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "    let value" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    auto& highlighter = DependencyInjector::resolve<CodeHighlighter>();
    auto coloured = [&](const std::string& code, bool dark) {
        return PanelLines(dedentLines(attributedCode(*highlighter.getHighlight(code, "swift", dark)), code));
    };
    struct Case {
        const char* name;
        std::function<void()> change;
        std::function<PanelLines()> expected;
    };
    const std::vector<Case> cases = {
        {"recolour", [&] { model->recolour(true); }, [&] { return coloured(text, true); }},
        {"clear", [&] { model->clear(); }, [] { return PanelLines(); }},
        {"newer prediction",
         [&] { model->setPrediction(Prediction{"p", "let short = 2", SelectionRange{{0, 0}, {0, 0}}}, LanguageName::swift); },
         [&] { return coloured("let short = 2", false); }},
    };
    for (const auto& [name, change, expected] : cases) {
        SCOPED_TRACE(name);
        model->clear();
        time.settle();
        text += "\n";  // never cached from the case before
        model->setPrediction(Prediction{"p", text, SelectionRange{{0, 0}, {0, 0}}}, LanguageName::swift);
        change();
        // The worker works in order: once a later request is answered, the
        // prediction's colours have been handed over.
        bool probed = false;
        auto probe = std::make_shared<int>(0);
        EXPECT_EQ(highlighter.highlightSoon(text + "// probe", "swift", false, probe, [&](auto) { probed = true; }),
                  nullptr);
        ASSERT_TRUE(time.runUntil([&] { return probed; }));
        time.settle();
        const PanelLines shown = model->lines.get();
        const PanelLines wanted = expected();
        ASSERT_EQ(shown.size(), wanted.size());
        EXPECT_TRUE(shown == wanted);
    }
}

}  // namespace
}  // namespace quillo
