#include "platform/ui/symbols.hpp"

#include <gtest/gtest.h>

#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QWidget>
#include <algorithm>
#include <vector>

#include "tests/support/widgets/pictures.hpp"
#include "tests/support/widgets/widget_test.hpp"

namespace {

using platform::ui::Appearance;

// Counts the pixels that are drawn, and whether each has the asked colour.
struct Ink {
    int drawn = 0;
    int wrongColour = 0;
};

Ink inkOf(const QPixmap& pixmap, QColor colour) {
    Ink ink;
    QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            QColor c = image.pixelColor(x, y);
            if (c.alpha() < 128) continue;
            ++ink.drawn;
            if (std::abs(c.red() - colour.red()) > 2 || std::abs(c.green() - colour.green()) > 2 ||
                std::abs(c.blue() - colour.blue()) > 2)
                ++ink.wrongColour;
        }
    }
    return ink;
}

TEST(Symbols, everyNamedSymbolDrawsInTheAskedColourAndNothingElse) {
    auto names = platform::ui::symbolNames();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    for (auto name : names) {
        QColor orange(255, 140, 0);
        QPixmap pixmap = platform::ui::symbolPixmap(name, {32, 32}, orange);
        ASSERT_FALSE(pixmap.isNull()) << name;
        Ink ink = inkOf(pixmap, orange);
        EXPECT_GT(ink.drawn, 20) << name;
        EXPECT_EQ(ink.wrongColour, 0) << name;
        EXPECT_LT(ink.drawn, 32 * 32) << name;
        QIcon icon = platform::ui::symbolIcon(name, orange);
        EXPECT_GT(inkOf(icon.pixmap(24, 24), orange).drawn, 10) << name;
    }
    for (auto aside : {"lightbulb", "exclamationmark.triangle", "checkmark.square", "square", "photo", "hammer"})
        EXPECT_TRUE(platform::ui::hasSymbol(aside)) << aside;
}

TEST(Symbols, anUnknownNameGivesNothingRatherThanAWrongPicture) {
    EXPECT_FALSE(platform::ui::hasSymbol("no.such.symbol"));
    EXPECT_TRUE(platform::ui::symbolPixmap("no.such.symbol", {16, 16}, Qt::black).isNull());
    EXPECT_TRUE(platform::ui::symbolIcon("no.such.symbol", Qt::black).isNull());
}

TEST(Symbols, aHighDensityPixmapKeepsItsLogicalSize) {
    QPixmap pixmap = platform::ui::symbolPixmap("plus", {16, 16}, Qt::black, 2.0);
    EXPECT_EQ(pixmap.size(), QSize(32, 32));
    EXPECT_EQ(pixmap.devicePixelRatio(), 2.0);
}

TEST(Symbols, aDrawingKeptForOneAskingIsNeverGivenForAnother) {
    // The same symbol asked again and again, in turn with another colour,
    // size or density: each answer is the one asked for.
    struct Asked {
        QColor colour;
        QSize size;
        qreal ratio;
    };
    const std::vector<Asked> askings = {{QColor(255, 140, 0), {32, 32}, 1.0}, {QColor(0, 90, 255), {32, 32}, 1.0},
                                        {QColor(255, 140, 0), {48, 48}, 1.0}, {QColor(255, 140, 0), {32, 32}, 2.0},
                                        {QColor(255, 140, 0, 200), {32, 32}, 1.0}};
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& asked : askings) {
            QPixmap pixmap = platform::ui::symbolPixmap("plus", asked.size, asked.colour, asked.ratio);
            EXPECT_EQ(pixmap.size(), asked.size * asked.ratio) << pass;
            EXPECT_EQ(pixmap.devicePixelRatio(), asked.ratio) << pass;
            Ink ink = inkOf(pixmap, asked.colour);
            EXPECT_GT(ink.drawn, 20) << pass;
            EXPECT_EQ(ink.wrongColour, 0) << pass << " " << asked.colour.name().toStdString();
            const QImage image = pixmap.toImage();
            int mostAlpha = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) mostAlpha = std::max(mostAlpha, image.pixelColor(x, y).alpha());
            EXPECT_NEAR(mostAlpha, asked.colour.alpha(), 2) << pass;
        }
    }
}

TEST(Symbols, sheetOfEverySymbol) {
    for (auto appearance : {Appearance::light, Appearance::dark}) {
        testing_support::ScopedAppearance scoped(appearance);
        QWidget sheet;
        sheet.setAutoFillBackground(true);
        auto* grid = new QGridLayout(&sheet);
        int i = 0;
        QColor ink = sheet.palette().color(QPalette::WindowText);
        for (auto name : platform::ui::symbolNames()) {
            auto* icon = new QLabel;
            icon->setPixmap(platform::ui::symbolPixmap(name, {24, 24}, ink));
            auto* label = new QLabel(QString::fromUtf8(name.data(), int(name.size())));
            grid->addWidget(icon, i / 3, (i % 3) * 2);
            grid->addWidget(label, i / 3, (i % 3) * 2 + 1);
            ++i;
        }
        sheet.adjustSize();
        testing_support::expectPicture(sheet);
    }
}

}  // namespace
