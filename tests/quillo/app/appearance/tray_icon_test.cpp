// The tray icon on the panels it meets: light (trayer's default) and dark.
// Its pen, not only its coloured dot, stands out from both (3:1).
#include <gtest/gtest.h>

#include <QPainter>
#include <iostream>

#include "quillo/app/app_delegate.hpp"
#include "tests/support/widgets/pictures.hpp"
#include "tests/support/widgets/widget_test.hpp"

namespace quillo {
namespace {

TEST(TrayIcon, itsPenReadsOnALightAndADarkPanel) {
    const struct {
        const char* name;
        QColor panel;
    } panels[] = {{"light", QColor(0xDC, 0xDA, 0xD5)}, {"dark", QColor(0x30, 0x30, 0x30)}};
    for (int size : {22, 16}) {
        for (const auto& [name, panel] : panels) {
            QImage picture(size, size, QImage::Format_RGB32);
            picture.fill(panel);
            QPainter painter(&picture);
            AppDelegate::trayIcon().paint(&painter, picture.rect());
            painter.end();
            testing_support::savePicture(QPixmap::fromImage(picture.scaled(size * 8, size * 8)),
                                         std::string(name) + "-" + std::to_string(size));
            // The pen is a few strokes across the icon: a dot alone is no icon.
            int standingOut = 0;
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) {
                    if (testing_support::contrastRatio(picture.pixelColor(x, y), panel) >= 3.0) ++standingOut;
                }
            }
            std::cout << name << " " << size << ": " << standingOut << "\n";
            EXPECT_GE(standingOut, size * size / 12) << name << " panel, " << size << " px";
        }
    }
}

}  // namespace
}  // namespace quillo
