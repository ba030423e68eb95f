#include "tests/support/widgets/pictures.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QLabel>
#include <QVBoxLayout>
#include <functional>

#include "tests/support/widgets/widget_test.hpp"

namespace testing_support {
namespace {

using platform::ui::Appearance;

// The failures a step reports, kept from the running test.
std::vector<std::string> failuresOf(const std::function<void()>& step) {
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        step();
    }
    std::vector<std::string> messages;
    for (int i = 0; i < results.size(); ++i) messages.push_back(results.GetTestPartResult(i).message());
    return messages;
}

TEST(Pictures, contrastFollowsRelativeLuminance) {
    EXPECT_NEAR(contrastRatio(Qt::black, Qt::white), 21.0, 1e-9);
    EXPECT_NEAR(contrastRatio(Qt::white, Qt::black), 21.0, 1e-9);
    EXPECT_NEAR(contrastRatio(QColor(0x28, 0x28, 0x28), QColor(0x28, 0x28, 0x28)), 1.0, 1e-9);
    EXPECT_NEAR(contrastRatio(QColor(0x76, 0x76, 0x76), Qt::white), 4.54, 0.01);
    EXPECT_NEAR(relativeLuminance(QColor(255, 0, 0)), 0.2126, 1e-9);
    EXPECT_EQ(requiredContrast(17), 4.5);
    EXPECT_EQ(requiredContrast(18), 3.0);
}

// A label of fixed colours, rendered alone.
QImage labelPicture(QColor ink, QColor background, int pixelSize, const QString& text = "Untitled chat 12") {
    QLabel label(text);
    QFont font = label.font();
    font.setPixelSize(pixelSize);
    label.setFont(font);
    label.setAutoFillBackground(true);
    QPalette palette = label.palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, ink);
    label.setPalette(palette);
    label.adjustSize();
    return label.grab().toImage();
}

TEST(Pictures, textIsReadableOnlyWithEnoughContrastForItsSize) {
    struct Case {
        const char* what;
        QColor ink, background;
        int pixelSize;
        bool drawn, readable;
    };
    const Case cases[] = {
        {"white on dark", Qt::white, QColor(0x28, 0x28, 0x28), 13, true, true},
        {"black on dark", Qt::black, QColor(0x28, 0x28, 0x28), 13, true, false},
        {"quarter black over dark", QColor(0x1e, 0x1e, 0x1e), QColor(0x28, 0x28, 0x28), 10, true, false},
        {"same as the background", QColor(0x28, 0x28, 0x28), QColor(0x28, 0x28, 0x28), 13, false, false},
        {"dark grey on white", QColor(0x5a, 0x5a, 0x5a), Qt::white, 13, true, true},
        {"mid grey on white, small", QColor(0x80, 0x80, 0x80), Qt::white, 13, true, false},
        {"mid grey on white, large", QColor(0x80, 0x80, 0x80), Qt::white, 22, true, true},
        {"light grey on white, large", QColor(0xa8, 0xa8, 0xa8), Qt::white, 22, true, false},
        {"white on blue", Qt::white, QColor(0, 122, 255), 13, true, false},
        {"white on dark blue", Qt::white, QColor(0, 80, 200), 10, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QImage picture = labelPicture(c.ink, c.background, c.pixelSize);
        const QRect all = picture.rect();
        if (c.drawn) {
            EXPECT_TRUE(expectTextDrawn(picture, all));
        } else {
            EXPECT_NONFATAL_FAILURE(expectTextDrawn(picture, all), "no text drawn");
        }
        if (c.readable) {
            EXPECT_TRUE(expectReadable(picture, all, c.pixelSize));
        } else {
            EXPECT_NONFATAL_FAILURE(expectReadable(picture, all, c.pixelSize), c.drawn ? "contrast" : "no text drawn");
        }
    }
}

// The failing cases, one by one: a failure must be raised, naming the colours.
TEST(Pictures, unreadableTextFailsWithTheColoursMeasured) {
    EXPECT_NONFATAL_FAILURE(expectReadable(labelPicture(Qt::black, QColor(0x28, 0x28, 0x28), 13), QRect(0, 0, 200, 30), 13),
                            "(text #000000 on #282828)");
    EXPECT_NONFATAL_FAILURE(
        expectReadable(labelPicture(QColor(0x80, 0x80, 0x80), Qt::white, 13), QRect(0, 0, 200, 30), 13), "needs 4.5:1");
    EXPECT_NONFATAL_FAILURE(
        expectReadable(labelPicture(QColor(0xa8, 0xa8, 0xa8), Qt::white, 22), QRect(0, 0, 300, 40), 22), "needs 3.0:1");
    EXPECT_NONFATAL_FAILURE(
        expectReadable(labelPicture(Qt::white, QColor(0, 122, 255), 13), QRect(0, 0, 200, 30), 13), "on #007aff");
    EXPECT_NONFATAL_FAILURE(expectTextDrawn(labelPicture(Qt::white, Qt::black, 13), QRect(5000, 0, 10, 10)),
                            "outside the picture");
}

// A view with one label that follows the palette and one whose colour was
// fixed when it was built.
struct TwoLabels : QWidget {
    QLabel* follows = new QLabel("Follows the appearance", this);
    QLabel* fixed = new QLabel("Fixed when built", this);
    TwoLabels() {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(follows);
        layout->addWidget(fixed);
        const bool dark = platform::ui::isDarkAppearance();
        fixed->setStyleSheet(QString("color: %1;").arg(dark ? "white" : "black"));
        resize(240, 80);
    }
};

TEST(Pictures, aColourFixedWhenBuiltFailsAfterTheLiveSwitch) {
    for (auto appearance : {Appearance::light, Appearance::dark}) {
        ScopedAppearance scoped(appearance);
        TwoLabels view;
        view.show();
        EXPECT_TRUE(expectReadable(view.grab().toImage(), claim(*view.fixed, &view).rect, 13)) << "readable as built";
        auto failures = failuresOf([&] { expectPicture(view); });
        ASSERT_EQ(failures.size(), 1u) << "only the picture after the switch";
        EXPECT_THAT(failures[0], ::testing::HasSubstr("-switched-"));
        EXPECT_THAT(failures[0], ::testing::HasSubstr("\"Fixed when built\""));
        EXPECT_THAT(failures[0], ::testing::Not(::testing::HasSubstr("Follows the appearance")));
        EXPECT_EQ(platform::ui::currentAppearance(), appearance) << "switched back";
    }
}

TEST(Pictures, aClaimedTextMustBeVisible) {
    TwoLabels view;
    view.fixed->hide();
    view.show();
    auto failures = failuresOf([&] { expectPicture(view, {claim(*view.fixed, &view)}); });
    ASSERT_EQ(failures.size(), 2u) << "once in each appearance";
    EXPECT_THAT(failures[0], ::testing::HasSubstr("\"Fixed when built\" (0,0 0x0): claimed but not visible"));
}

TEST(Pictures, visibleTextsAreClippedToTheirParents) {
    QWidget view;
    view.resize(100, 40);
    auto* inner = new QWidget(&view);
    inner->setGeometry(10, 10, 50, 20);
    auto* label = new QLabel("A long title that does not fit", inner);
    label->setGeometry(5, 0, 300, 20);
    auto* hidden = new QLabel("hidden", &view);
    hidden->hide();
    auto texts = visibleTexts(view, &view);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "A long title that does not fit");
    EXPECT_EQ(texts[0].rect, QRect(15, 10, 45, 20));
}

}  // namespace
}  // namespace testing_support
