#include "tests/support/widgets/widget_test.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPixmap>
#include <cstdlib>
#include <string>

#include "tests/support/polling.hpp"
#include "tests/support/scratch.hpp"

namespace testing_support {

namespace {

// Parameterised names hold '/', which is no part of a file name.
std::string fileSafe(std::string text) {
    for (char& c : text) {
        if (c == '/' || c == ' ' || c == '\\') c = '_';
    }
    return text;
}

}  // namespace

std::filesystem::path artifactsDirectory() {
    std::filesystem::path dir;
    if (const char* env = std::getenv("QUILLO_ARTIFACTS"); env && *env) {
        dir = env;
    } else {
        dir = builtPath("artifacts");
    }
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    return dir;
}

std::filesystem::path saveScreenshot(QWidget& widget, std::string_view label) {
    return savePicture(widget.grab(), label);
}

std::filesystem::path savePicture(const QPixmap& picture, std::string_view label) {
    std::string name = "screenshot";
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info()) {
        name = std::string(info->test_suite_name()) + "." + info->name();
    }
    if (!label.empty()) name += "-" + std::string(label);
    name += "-" + std::string(platform::ui::toString(platform::ui::currentAppearance()));
    auto file = artifactsDirectory() / (fileSafe(name) + ".png");
    if (!picture.save(QString::fromStdString(file.string()), "PNG")) {
        ADD_FAILURE() << "could not save " << file;
        return {};
    }
    return file;
}

bool spinEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
    // The shared bounded poll, with Qt's events run between looks.
    return eventually(
        [&] {
            if (condition()) return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            return false;
        },
        bound);
}

ScopedAppearance::ScopedAppearance(platform::ui::Appearance appearance)
    : previous_(platform::ui::AppearanceSource::shared().overrideAppearance()) {
    platform::ui::AppearanceSource::shared().setOverride(appearance);
}

ScopedAppearance::~ScopedAppearance() { platform::ui::AppearanceSource::shared().setOverride(previous_); }

}  // namespace testing_support
